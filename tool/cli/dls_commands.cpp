/*
 * Lists a DLS file, turns one into the inputs a bank compile needs, and exports a bank to DLS.
 * ReadDlsForCompile parses the file once and captures it in the points callback, so wave data is
 * read only when the compile asks for it. ExportDlsFile stages the DLS file and its report in one
 * OutputSet and then commits them.
 */
#include "cli/dls_commands.h"

#include "cli/file_names.h"
#include "cli/input_file.h"
#include "cli/safe_write.h"
#include "cli/utf8_path.h"
#include "dls/dls.h"
#include "dls/export.h"
#include "dls/import.h"
#include "dls/listing.h"
#include "sf2/words.h"

#include <memory>
#include <stdexcept>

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
    // Both are shared because the points lambda captures them and must keep them alive after this
    // call returns, until the compile has pulled every waveform.
    auto source = std::make_shared<FileSource>(PathFromUtf8(path));
    auto file = std::make_shared<const dls::File>(dls::Read(*source));
    dls::ImportPlan plan = dls::PlanImport(*file, name);
    DlsCompile out;
    out.parsed = std::move(plan.parsed);
    out.shapes = std::move(plan.shapes);
    // waves follows the order of plan.sources, so index w names the same waveform here and in
    // points.
    for (const auto& s : plan.sources)
        out.waves.push_back(dls::WaveName(*file, s.wave));
    out.points = [source, file, sources = std::move(plan.sources)](std::size_t w,
                                                                   const PointSink& sink) {
        const dls::Wave& wave = file->waves[sources[w].wave];
        dls::ReadPoints(*source, wave, sources[w].channel, 0, wave.frames(), sink);
    };
    out.report = std::move(plan.report);
    // The summary starts with a comma because it is appended to the caller's line; with name
    // "bank" it points to bank-import.txt.
    out.summary = ", " + sf2::Plural(plan.regions, "region", "regions") + ", " +
                  std::to_string(plan.leftOut) + " left out, " + std::to_string(plan.approximated) +
                  " instruments not exact (see " + DlsReportName(name) + ")";
    return out;
}

std::string ExportDlsFile(const std::string& path, const Arguments&)
{
    const std::filesystem::path input = PathFromUtf8(path);
    std::filesystem::path target = input;
    target.replace_extension(".dls");
    // The target is the input with a .dls extension, so a .dls input would be its own target and
    // is refused before anything is read.
    if (IsDlsFile(path))
        throw std::runtime_error("the file is a DLS file already");
    const std::string stem = Utf8(input.stem());
    const sf2::Bank bank = sf2::ReadBank(std::make_shared<FileSource>(input));
    const dls::ExportPlan plan = dls::PlanExport(bank, Utf8(input.filename()));
    OutputSet outputs;
    outputs.Stage(
        target, plan.size, [&](const ByteSink& sink) { dls::WriteExport(plan, bank, sink); },
        OutputSet::Backup::Keep);
    // The report goes beside the input, so sounds/piano.sf2 gives sounds/piano-dls.txt.
    const std::filesystem::path report = input.parent_path() / PathFromUtf8(stem + "-dls.txt");
    outputs.Stage(report, plan.report, OutputSet::Backup::Keep);
    outputs.Commit();
    return path + " -> " + Utf8(target) + ": " +
           sf2::Plural(plan.instruments, "instrument", "instruments") + ", " +
           sf2::Plural(plan.regions, "region", "regions") + ", " +
           sf2::Plural(plan.waves, "wave", "waves") + ", " + std::to_string(plan.approximated) +
           " presets not exact (see " + Utf8(report.filename()) + ")" + BackupNote(outputs);
}

std::string DlsReportName(const std::string& name)
{
    return name + "-import.txt";
}

} // namespace veldran::cli
