/*
 * Implements the bank commands that list, extract from and merge SoundFont banks, each reading its
 * inputs as records only and composing new banks from `bank::Placement`s. Extraction writes either
 * one bank of the chosen presets or, with `each`, a folder of one-preset banks built by `Split` on
 * two threads. Merging reads several banks, resolves program clashes by the chosen rule, shares
 * identical samples and writes one bank. Every output is staged in an `OutputSet` and written only
 * at `Commit`, and each command returns a one-line report.
 */
#include "cli/bank_commands.h"

#include "bank/compose.h"
#include "bank/listing.h"
#include "bank/sample_cache.h"
#include "bank/select.h"
#include "cli/dls_commands.h"
#include "cli/parallel.h"
#include "cli/progress.h"
#include "cli/safe_write.h"
#include "cli/utf8_path.h"
#include "sf2/codec.h"
#include "sf2/words.h"
#include "text/names.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace veldran::cli {

namespace fs = std::filesystem;

namespace {

sf2::Bank Read(const std::string& path)
{
    // The records only: the sample data stays in the file until it is copied.
    return sf2::ReadBank(std::make_shared<FileSource>(PathFromUtf8(path)));
}

std::string Counts(const sf2::Bank& bank)
{
    // Each list ends with the terminal record the SF2 format requires, so one is taken off each
    // count.
    return sf2::Plural(bank.presets.size() - 1, "preset", "presets") + ", " +
           sf2::Plural(bank.instruments.size() - 1, "instrument", "instruments") + ", " +
           sf2::Plural(bank.samples.size() - 1, "sample", "samples");
}

// "FluidR3_GM.sf2 ("Fluid R3 GM")": where a new bank came from, for its
// comment.
std::string Origin(const std::string& path, const sf2::Bank& bank)
{
    const std::string name = sf2::InfoString(bank, "INAM");
    // With no name in the bank, only the file name is given, e.g. "piano.sf2".
    return Utf8(PathFromUtf8(path).filename()) + (name.empty() ? "" : " (\"" + name + "\")");
}

OutputSet::Backup BackupOf(const Arguments& arguments)
{
    return arguments.noBackup ? OutputSet::Backup::None : OutputSet::Backup::Keep;
}

OutputSet::Outcome Stage(OutputSet& outputs, const fs::path& target, const bank::NewBank& made,
                         std::span<const sf2::Bank* const> sources, const Arguments& arguments,
                         bank::SampleCache* cache = nullptr)
{
    // The sample data is worked out once here, so that both the size passed to `Stage` and the
    // writer use the same data.
    const sf2::SampleData data = bank::DataOf(made, sources, cache);
    return outputs.Stage(
        target, sf2::WrittenSize(made.records, data),
        [&made, &data](const ByteSink& sink) { sf2::WriteBank(made.records, data, sink); },
        BackupOf(arguments));
}

const char* Extension(const bank::NewBank& made)
{
    return made.compressed ? ".sf3" : ".sf2";
}

// What the banks of a split share.
struct SplitTarget {
    const fs::path& folder;
    const std::string& comment;
    const Arguments& arguments;
};

// One bank of a split, composed and named, waiting to be written.
struct SplitPart {
    bank::NewBank made;
    fs::path target;
};

SplitPart MakePart(const sf2::Bank& source, bank::Placement placement, const SplitTarget& to,
                   text::FileNamer& namer)
{
    const sf2::Bank* const sources[] = {&source};
    const sf2::PresetHeader& preset = source.presets[placement.preset];
    const std::string name = sf2::PresetStem(preset, sf2::NameText(preset.name));
    // With `fromZero` every one-preset bank puts its preset at bank 0, program 0 instead of where
    // the source had it.
    if (to.arguments.fromZero)
        placement.midiBank = placement.program = 0;
    SplitPart part{bank::Compose(sources, {&placement, 1}, nullptr), {}};
    // `namer` is shared by the whole split, so the name a file gets depends on the names given
    // before it; this is why `Split` calls this in placement order.
    const std::string file = namer.make(name, Extension(part.made));
    // The bank's own name is the file's stem as the namer made it.
    bank::SetInfo(part.made, source, Utf8(PathFromUtf8(file).stem()), to.comment);
    part.target = to.folder / PathFromUtf8(file);
    return part;
}

// Most of a split's banks hold samples of the banks made just before them:
// this much of those is kept in memory rather than read again.
constexpr std::size_t kSplitCache = std::size_t{24} << 20;

// Writes one bank per placement into the folder, on two threads: the work is
// copying bytes, and a second core halves the time (more would only share
// the cache). The presets are composed and their files named in the bank's
// order, one at a time, so that the names come out as they would without
// threads. Returns how many banks were there already, unchanged.
std::size_t Split(const sf2::Bank& source, std::span<const bank::Placement> placements,
                  const SplitTarget& to, OutputSet& outputs)
{
    const sf2::Bank* const sources[] = {&source};
    bank::SampleCache cache(kSplitCache);
    text::FileNamer namer;
    std::mutex mutex;
    std::condition_variable turn;
    std::size_t named = 0; // presets composed and named so far
    std::atomic<std::size_t> unchanged{0};
    ProgressStage progress("writing banks", placements.size());
    const auto part = [&](std::size_t k) {
        // The lock is held for the whole of `MakePart` and released on return, so only composing
        // and naming are serialised; staging the bytes below runs on both threads at once.
        std::unique_lock lock(mutex);
        // Part k waits until parts 0 to k-1 are named; e.g. part 2 blocks until `named` reaches 2.
        turn.wait(lock, [&] { return named == k; });
        const auto next = [&] {
            ++named;
            turn.notify_all();
        };
        try {
            SplitPart made = MakePart(source, placements[k], to, namer);
            next();
            return made;
        } catch (...) {
            // `named` is advanced even when composing fails, so that a worker waiting on a later
            // index is not left blocked.
            next();
            throw;
        }
    };
    RunInParallel(
        placements.size(),
        [&](std::size_t k, std::size_t) {
            const SplitPart made = part(k);
            if (Stage(outputs, made.target, made.made, sources, to.arguments, &cache) ==
                OutputSet::Outcome::Unchanged)
                ++unchanged;
            progress.Advance();
        },
        2);
    return unchanged;
}

} // namespace

std::string ListFile(const std::string& path, const Arguments& arguments)
{
    if (IsDlsFile(path))
        return ListDlsFile(path, arguments);
    const sf2::Bank listed = Read(path);
    return arguments.json ? bank::ListJson(listed, path) + '\n' : bank::ListTable(listed, path);
}

ExtractArguments ParseExtractArguments(const std::vector<std::string>& files)
{
    std::string joined;
    // File names with spaces may arrive split into several arguments, so words are joined one at a
    // time until the joined text names files; e.g. {"My", "Bank.sf2", "Piano"} tries "My", then
    // "My Bank.sf2", and if that names a bank, {"Piano"} are the presets.
    for (std::size_t last = 0; last < files.size(); ++last) {
        joined += (last ? " " : "") + files[last];
        std::vector<FileTarget> banks;
        for (const std::string& file : FilesNamedBy(joined))
            banks.push_back({file, {}});
        if (!banks.empty())
            return {banks, {files.begin() + static_cast<std::ptrdiff_t>(last) + 1, files.end()}};
    }
    // When no prefix names a file, the first argument alone is resolved and no presets are passed
    // on.
    return {ResolveFileArguments({files.front()}), {}};
}

std::string ExtractFile(const std::string& path, const std::vector<std::string>& presets,
                        const Arguments& arguments)
{
    const sf2::Bank source = Read(path);
    const sf2::Bank* const sources[] = {&source};
    std::vector<bank::Placement> placements =
        bank::AsTheyAre(sources, 0, bank::SelectPresets(source, presets));
    const fs::path input = PathFromUtf8(path);
    const std::string stem = Utf8(input.stem());
    std::string comment = "Presets extracted from " + Origin(path, source) + " by veldran.exe.";
    // The source's own comment is kept below the new one, after a blank line.
    if (const std::string was = sf2::InfoString(source, "ICMT"); !was.empty())
        comment += "\n\n" + was;

    OutputSet outputs;
    if (!arguments.each) {
        if (arguments.fromZero)
            bank::NumberFromZero(placements);
        bank::NewBank made = bank::Compose(sources, placements, nullptr);
        // The single bank goes next to the source as `<stem>-x.sf2`, or `.sf3` when it holds
        // compressed samples.
        const fs::path target = input.parent_path() / PathFromUtf8(stem + "-x" + Extension(made));
        bank::SetInfo(made, source, stem + "-x", comment);
        const auto outcome = Stage(outputs, target, made, sources, arguments);
        outputs.Commit();
        return path + " -> " + Utf8(target) + ": " + Counts(made.records) +
               (outcome == OutputSet::Outcome::Unchanged ? ", bank unchanged" : "") +
               BackupNote(outputs);
    }

    // With `each`, the banks go into a new folder `<stem>-presets` next to the source.
    const fs::path folder = input.parent_path() / PathFromUtf8(stem + "-presets");
    outputs.CreateFolder(folder);
    const std::size_t unchanged = Split(source, placements, {folder, comment, arguments}, outputs);
    outputs.Commit();
    return path + " -> " + Utf8(folder) + ": " + sf2::Plural(placements.size(), "bank", "banks") +
           (unchanged ? ", " + std::to_string(unchanged) + " unchanged" : "") + BackupNote(outputs);
}

namespace {

// The banks of a merge, each with its file's name in the message when it
// cannot be read, since the failure is reported under the output's name.
std::vector<sf2::Bank> ReadAll(const std::vector<std::string>& paths)
{
    std::vector<sf2::Bank> banks;
    for (const std::string& path : paths) {
        try {
            banks.push_back(Read(path));
        } catch (const sf2::FormatError& e) {
            // Only format errors gain the path; any other exception passes through unchanged.
            throw std::runtime_error(path + ": " + sf2::Describe(e));
        }
    }
    return banks;
}

void RefuseToReplaceAnInput(const fs::path& out, const std::vector<std::string>& paths)
{
    for (const std::string& path : paths) {
        std::error_code ec;
        // The error-code form of `equivalent` returns false on error, such as an output that does
        // not exist yet, so a new file passes this check.
        if (fs::equivalent(PathFromUtf8(path), out, ec))
            throw std::runtime_error("the output would replace the bank " + path +
                                     " itself; name another");
    }
}

} // namespace

std::string MergeFiles(const std::string& out, const std::vector<std::string>& paths,
                       const Arguments& arguments)
{
    const fs::path target = PathFromUtf8(out);
    const std::string extension = LowerExtension(target);
    // The name is checked before any bank is read; whether it must be .sf3 is only known after
    // composing, and is checked again below.
    if (extension != ".sf2" && extension != ".sf3")
        throw std::runtime_error("the merged bank must be named .sf2, or .sf3 when it holds "
                                 "compressed samples");
    RefuseToReplaceAnInput(target, paths);

    const std::vector<sf2::Bank> banks = ReadAll(paths);
    std::vector<const sf2::Bank*> sources;
    std::vector<bank::Placement> placements;
    for (std::size_t s = 0; s < banks.size(); ++s) {
        sources.push_back(&banks[s]);
        const auto all = bank::SelectPresets(banks[s], {});
        // Each bank's placements carry its index `s` into `sources`, which holds banks 0 to s at
        // this point.
        const auto placed = bank::AsTheyAre(sources, s, all);
        placements.insert(placements.end(), placed.begin(), placed.end());
    }
    // `renumber` takes precedence over `laterWins`; with neither, a clash is refused.
    const auto rule = arguments.renumber    ? bank::Collision::Renumber
                      : arguments.laterWins ? bank::Collision::LaterWins
                                            : bank::Collision::Refuse;
    const std::vector<bank::Placement> resolved =
        bank::ResolveCollisions(sources, paths, placements, rule);

    // Samples found identical across the banks are mapped to one, so the merged bank holds each of
    // them once.
    const bank::SampleMap same = bank::SameSamples(sources);
    bank::NewBank made = bank::Compose(sources, resolved, &same);
    if (extension != Extension(made))
        throw std::runtime_error(std::string("the merged bank holds ") +
                                 (made.compressed ? "compressed samples: name it .sf3"
                                                  : "no compressed samples: name it .sf2"));
    std::string comment = "Merged by veldran.exe from ";
    for (std::size_t s = 0; s < banks.size(); ++s)
        comment += (s ? ", " : "") + Origin(paths[s], banks[s]);
    // The merged bank's other info is taken from the first input.
    bank::SetInfo(made, banks.front(), Utf8(target.stem()), comment + ".");

    OutputSet outputs;
    const auto outcome = Stage(outputs, target, made, sources, arguments);
    outputs.Commit();

    std::string line;
    for (const std::string& path : paths)
        line += (line.empty() ? "" : " + ") + path;
    line += " -> " + out + ": " + Counts(made.records);
    std::size_t moved = 0;
    // Renumbered placements are counted by comparing programs index by index.
    for (std::size_t i = 0; rule == bank::Collision::Renumber && i < resolved.size(); ++i)
        moved += resolved[i].program != placements[i].program;
    if (moved)
        line += ", " + std::to_string(moved) + " renumbered";
    // Placements the collision rule dropped are reported as replaced.
    if (resolved.size() < placements.size())
        line += ", " + std::to_string(placements.size() - resolved.size()) + " replaced";
    return line + (outcome == OutputSet::Outcome::Unchanged ? ", bank unchanged" : "") +
           BackupNote(outputs);
}

} // namespace veldran::cli
