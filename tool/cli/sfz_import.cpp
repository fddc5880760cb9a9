/*
 * Reads an SFZ file and plans its regions as the records of a bank. ParseSfzFile reads the text
 * and its #includes, and PlanSfzCompile hands the parsed file to sfz::PlanImport with
 * ProbeSfzSample as its way to read each region's sample, then moves the plan into an SfzCompile.
 * A sample path that does not exist as written is looked up through FindWithoutCase. Errors from
 * parsing and planning become runtime_errors prefixed with their source place, and RethrowAtRegion
 * does the same for errors raised later while the bank is written.
 */
#include "cli/sfz_import.h"

#include "cli/audio.h"
#include "cli/input_file.h"
#include "cli/safe_write.h"
#include "cli/utf8_path.h"
#include "sf2/words.h"
#include "sfz/import.h"
#include "sfz/parse.h"

#include <algorithm>
#include <stdexcept>

namespace veldran::cli {

namespace fs = std::filesystem;

namespace {

// Changes only the bytes 'A' to 'Z', so the bytes of multibyte UTF-8 names pass through unchanged,
// and matching ignores only the case of ASCII letters.
std::string AsciiLower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return s;
}

// An SFZ file's sample: its header read as the import needs it, an .ogg
// file's both as audio and, when it is one mono Vorbis stream, as that.
sfz::ProbedSample ProbeSfzSample(const fs::path& folder, const std::string& path,
                                 const sfz::SourcePlace& where)
{
    sfz::ProbedSample file;
    fs::path source = folder / PathFromUtf8(path);
    std::error_code ec;
    // file.path is set only on this lookup path, so the planner gets the spelling actually found
    // on disk.
    if (!fs::is_regular_file(source, ec)) {
        const std::optional<std::string> found = FindWithoutCase(folder, path);
        if (!found || !fs::is_regular_file(folder / PathFromUtf8(*found), ec))
            throw sfz::SfzError(where, "the region's sample " + Utf8(source) + " does not exist");
        file.path = *found;
        source = folder / PathFromUtf8(*found);
    }
    try {
        const AudioFileFacts facts = ProbeAudioFile(source);
        file.audio = facts.shape;
        file.loop = facts.loop;
    } catch (const AudioError& e) {
        throw sfz::SfzError(where, e.what());
    }
    // Only single-channel .ogg files are probed as a stream, so a stereo file is never kept as
    // one.
    if (IsStreamFile(Utf8(source)) && file.audio.channels == 1) {
        try {
            file.stream = ProbeStream(source);
        } catch (const AudioError&) {
            // Not one plain Vorbis stream: decoded.
        }
    }
    return file;
}

sfz::SfzFile ParseSfzFile(const std::string& path, const fs::path& folder)
{
    const InputFile file(PathFromUtf8(path));
    const auto bytes = file.bytes();
    return sfz::ParseSfz(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
        Utf8(PathFromUtf8(path).filename()),
        [&folder](const std::string& include) -> std::optional<std::string> {
            std::error_code ec;
            const fs::path at = folder / PathFromUtf8(include);
            if (!fs::is_regular_file(at, ec))
                return std::nullopt;
            const InputFile included(at);
            return std::string(included.bytes().begin(), included.bytes().end());
        });
}

} // namespace

std::optional<std::string> FindWithoutCase(const fs::path& folder, const std::string& relative)
{
    fs::path at = folder;
    std::string found;
    // Walks the parts between slashes. Empty parts from leading, doubled or trailing slashes are
    // skipped, so "Drums//Kick.wav" gives the parts "Drums" and "Kick.wav". The last part ends at
    // relative.size(), which sets from past the end and stops the loop.
    for (std::size_t from = 0; from <= relative.size();) {
        const std::size_t slash = std::min(relative.find('/', from), relative.size());
        const std::string part = relative.substr(from, slash - from);
        from = slash + 1;
        if (part.empty())
            continue;
        std::error_code ec;
        std::string name = part;
        // A part that exists exactly as written, and the parts "." and "..", are kept without
        // listing the folder.
        if (part != "." && part != ".." && !fs::exists(at / PathFromUtf8(part), ec)) {
            std::optional<std::string> match;
            const std::string wanted = AsciiLower(part);
            // An empty folder is listed as ".". An error while listing ends the scan. Of several
            // names that match when lowered, the smallest in byte order wins, so the result does
            // not depend on the order the folder lists them in.
            for (fs::directory_iterator it(at.empty() ? fs::path(".") : at, ec), end;
                 !ec && it != end; it.increment(ec)) {
                const std::string candidate = Utf8(it->path().filename());
                if (AsciiLower(candidate) == wanted && (!match || candidate < *match))
                    match = candidate;
            }
            if (!match)
                return std::nullopt;
            name = *match;
        }
        at /= PathFromUtf8(name);
        // The result always uses '/'. A path made only of slashes gives an empty string, not
        // nullopt.
        found += (found.empty() ? "" : "/") + name;
    }
    return found;
}

SfzCompile PlanSfzCompile(const std::string& path, const fs::path& folder, bool compress,
                          bool noBackup)
{
    sfz::SfzFile sfzFile;
    try {
        sfzFile = ParseSfzFile(path, folder);
    } catch (const sfz::SfzError& e) {
        throw std::runtime_error(e.place().Text() + ": " + e.what());
    }
    const std::string stem = Utf8(PathFromUtf8(path).stem());
    const fs::path reportPath =
        PathFromUtf8(path).parent_path() / PathFromUtf8(sfz::ImportReportName(stem));
    sfz::ImportPlan plan;
    try {
        plan = sfz::PlanImport(
            sfzFile, stem,
            [&folder](const std::string& sample, const sfz::SourcePlace& where) {
                return ProbeSfzSample(folder, sample, where);
            },
            compress);
    } catch (const sfz::SfzError& e) {
        throw std::runtime_error(e.place().Text() + ": " + e.what());
    } catch (const sfz::NothingToPlay& e) {
        // Writes the report before throwing, so the error message can point at a file that
        // explains why nothing could be played.
        OutputSet outputs;
        outputs.Stage(reportPath, e.report(),
                      noBackup ? OutputSet::Backup::None : OutputSet::Backup::Keep);
        outputs.Commit();
        throw std::runtime_error(std::string(e.what()) + "; " + Utf8(reportPath.filename()) +
                                 " says why");
    }
    SfzCompile out;
    out.parsed = std::move(plan.parsed);
    out.read = std::move(plan.read);
    out.places = std::move(plan.places);
    out.keepsStreams = plan.keepsStreams;
    // sources, read and places share the indices of parsed.waveforms.
    for (const text::WaveformIn& waveform : out.parsed.waveforms)
        out.sources.push_back(folder / PathFromUtf8(waveform.path));
    out.reportPath = reportPath;
    out.report = std::move(plan.report);
    // With 3 regions, 1 left out and 2 approximated, this gives ", 3 regions, 1 left out, 2 not
    // exact (see " followed by the report's file name and ")".
    out.summary = ", " + sf2::Plural(plan.regions, "region", "regions") + ", " +
                  std::to_string(plan.leftOut) + " left out, " + std::to_string(plan.approximated) +
                  " not exact (see " + Utf8(reportPath.filename()) + ")";
    return out;
}

void RethrowAtRegion(const text::TextError& e, const std::vector<sfz::SourcePlace>& places)
{
    if (e.line() == 0 || e.line() > places.size())
        throw e;
    throw std::runtime_error(places[e.line() - 1].Text() + ": " + e.what());
}

} // namespace veldran::cli
