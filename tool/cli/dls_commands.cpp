#include "cli/dls_commands.h"

#include "cli/file_names.h"
#include "cli/input_file.h"
#include "cli/plural.h"
#include "cli/utf8_path.h"
#include "dls/dls.h"
#include "dls/import.h"
#include "dls/listing.h"

#include <memory>

namespace veldran::cli {

bool IsDlsFile(const std::string& path)
{
    return LowerExtension(PathFromUtf8(path)) == ".dls";
}

std::string ListDlsFile(const std::string& path, const Arguments& arguments)
{
    const FileSource source(PathFromUtf8(path));
    const dls::File file = dls::Read(source);
    return arguments.json ? dls::ListJson(file, path) + '\n' : dls::ListTable(file, path);
}

DlsCompile ReadDlsForCompile(const std::string& path, const std::string& name)
{
    auto source = std::make_shared<FileSource>(PathFromUtf8(path));
    auto file = std::make_shared<const dls::File>(dls::Read(*source));
    dls::ImportPlan plan = dls::PlanImport(*file, name);
    DlsCompile out;
    out.parsed = std::move(plan.parsed);
    out.shapes = std::move(plan.shapes);
    for (const auto& s : plan.sources)
        out.waves.push_back(dls::WaveName(*file, s.wave));
    out.points = [source, file, sources = std::move(plan.sources)](std::size_t w,
                                                                   const PointSink& sink) {
        const dls::Wave& wave = file->waves[sources[w].wave];
        dls::ReadPoints(*source, wave, sources[w].channel, 0, wave.frames(), sink);
    };
    out.report = std::move(plan.report);
    out.summary = ", " + Plural(plan.regions, "region", "regions") + ", " +
                  std::to_string(plan.leftOut) + " left out, " + std::to_string(plan.approximated) +
                  " instruments not exact (see " + DlsReportName(name) + ")";
    return out;
}

std::string DlsReportName(const std::string& name)
{
    return name + "-import.txt";
}

} // namespace veldran::cli
