/*
 * Defines the command-line verbs as one table, kVerbs, with one row per Verb. A row holds the
 * verb's letter, a function that applies one switch to Arguments and returns false for one it does
 * not know, and a check run on the parsed result. It also holds the synopsis and help text, a flag
 * set only for l, and the handler that does the work through FileWork. The switch functions match
 * only lower-case spellings. The handlers turn the file arguments into targets and give each one
 * to FileWork::Do, with a lambda that calls the per-file operation. A compile-time check keeps row
 * i equal to the verb numbered i, which SpecOf relies on.
 */
#include "cli/verbs.h"

#include "cli/bank_commands.h"
#include "cli/convert.h"
#include "cli/dls_commands.h"
#include "cli/sfz_export.h"
#include "text/lexing.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace veldran::cli {

namespace {

// Empty text is not all digits, which is why -p and -z alone are handled before this is called.
// The unsigned char cast keeps isdigit defined for bytes above 127.
bool IsAllDigits(std::string_view s)
{
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

// -p, -pxx (any case) or -p followed by a whole number. Returns nothing for
// anything else so that the caller reports it as unknown.
std::optional<int> ParsePitchSwitch(std::string_view lowered)
{
    // For example, -p and -pxx give kDefaultPitchHeadroom, and -p12 gives 12 if kMaxPitchHeadroom
    // allows it. -px, -p-1 and -p0012 give nothing.
    if (lowered.substr(0, 2) != "-p")
        return std::nullopt;
    const std::string_view rest = lowered.substr(2);
    if (rest.empty() || rest == "xx")
        return kDefaultPitchHeadroom;
    // A limit of three digits keeps stoi well inside int range, so it cannot throw here.
    if (!IsAllDigits(rest) || rest.size() > 3)
        return std::nullopt;
    const int value = std::stoi(std::string(rest));
    if (value > kMaxPitchHeadroom)
        return std::nullopt;
    return value;
}

// -z alone or followed by a quality from 0 to 10.
std::optional<int> ParseCompressSwitch(std::string_view lowered)
{
    // -z gives kDefaultCompressQuality and -z7 gives 7. -z100 is refused by its length before
    // stoi, and a two-digit value above kMaxCompressQuality is refused after it.
    if (lowered.substr(0, 2) != "-z")
        return std::nullopt;
    const std::string_view rest = lowered.substr(2);
    if (rest.empty())
        return kDefaultCompressQuality;
    if (!IsAllDigits(rest) || rest.size() > 2)
        return std::nullopt;
    const int value = std::stoi(std::string(rest));
    if (value > kMaxCompressQuality)
        return std::nullopt;
    return value;
}

// ------------------------------------------------------------------ switches

bool DecompileSwitch(std::string_view s, Arguments& a)
{
    // Each switch must match whole and in lower case. Anything else returns false, so that the
    // caller can report it as unknown.
    if (s == "-ulg")
        a.decompile.unusedLayerGenerators = true;
    else if (s == "-uzg")
        a.decompile.unusedZoneGenerators = true;
    else if (s == "-ugzg")
        a.decompile.unusedGlobalZoneGenerators = true;
    else if (s == "-uglg")
        a.decompile.unusedGlobalLayerGenerators = true;
    else if (s == "-agl")
        a.decompile.addGlobalLayer = true;
    else if (s == "-agz")
        a.decompile.addGlobalZone = true;
    else if (s == "-nw")
        a.noWaveforms = true;
    else if (s == "-sfz")
        a.sfz = true;
    else if (s == "-dls")
        a.dls = true;
    else
        return false;
    return true;
}

bool CompileSwitch(std::string_view s, Arguments& a)
{
    // The exact switches are tried before the two prefix parsers; none of them begins with -p or
    // -z, so this order changes no result. A later -p or -z overwrites the value an earlier one
    // set.
    if (s == "-i")
        a.info = true;
    else if (s == "-v")
        a.version = true;
    else if (s == "-nb")
        a.noBackup = true;
    else if (const auto pitch = ParsePitchSwitch(s))
        a.pitchHeadroom = *pitch;
    else if (const auto quality = ParseCompressSwitch(s))
        a.compressQuality = *quality;
    else
        return false;
    return true;
}

bool ListSwitch(std::string_view s, Arguments& a)
{
    // -json is the only switch that l accepts.
    if (s != "-json")
        return false;
    a.json = true;
    return true;
}

bool ExtractSwitch(std::string_view s, Arguments& a)
{
    // -nb sets the same field for x as it does for c and m.
    if (s == "-each")
        a.each = true;
    else if (s == "-0")
        a.fromZero = true;
    else if (s == "-nb")
        a.noBackup = true;
    else
        return false;
    return true;
}

bool MergeSwitch(std::string_view s, Arguments& a)
{
    if (s == "-r")
        a.renumber = true;
    else if (s == "-l")
        a.laterWins = true;
    else if (s == "-nb")
        a.noBackup = true;
    else
        return false;
    return true;
}

// -------------------------------------------------------------------- checks

void NoCheck(const Arguments&, std::span<const std::string>) {}

// The text's own switches mean nothing to an SFZ or DLS export.
void CheckDecompile(const Arguments& a, std::span<const std::string> switches)
{
    if (!a.sfz && !a.dls)
        return;
    const std::string format = a.sfz ? "-sfz" : "-dls";
    for (const std::string& s : switches) {
        if (text::Lowered(s) != format)
            throw SwitchConflict("the switch '" + s + "' means nothing with " + format);
    }
}

void CheckMerge(const Arguments& a, std::span<const std::string>)
{
    // -r and -l settle a clash in opposite ways, so they cannot be given together. The first file
    // is the output, so fewer than two names leave no bank to merge.
    if (a.renumber && a.laterWins)
        throw UsageError("-r and -l exclude each other");
    if (a.files.size() < 2)
        throw UsageError("m needs the output and at least one bank");
}

// ------------------------------------------------------------------ handlers

void ForEachFile(const Arguments& a, FileWork& files,
                 std::string (*convert)(const std::string&, const Arguments&))
{
    // Each target from ResolveFileArguments carries a path and an error text. Each is given to
    // FileWork::Do with work that calls `convert` on its path and returns that call's result.
    for (const FileTarget& target : ResolveFileArguments(a.files))
        files.Do(target, [&] { return convert(target.path, a); });
}

void Decompile(const Arguments& a, FileWork& files)
{
    ForEachFile(a, files, a.dls ? ExportDlsFile : a.sfz ? ExportSfzFile : DecompileFile);
}

void Compile(const Arguments& a, FileWork& files)
{
    ForEachFile(a, files, CompileFile);
}

void List(const Arguments& a, FileWork& files)
{
    ForEachFile(a, files, ListFile);
}

// The bank (or banks) first, then the presets to take from each.
void Extract(const Arguments& a, FileWork& files)
{
    // ParseExtractArguments separates the banks from the preset selectors, and every bank is
    // extracted with the same selectors.
    const ExtractArguments split = ParseExtractArguments(a.files);
    for (const FileTarget& target : split.banks)
        files.Do(target, [&] { return ExtractFile(target.path, split.presets, a); });
}

// One output from all the banks after it: each must be there first.
void Merge(const Arguments& a, FileWork& files)
{
    // The first file is the output and is not resolved; only the inputs after it are.
    const std::vector<FileTarget> targets =
        ResolveFileArguments({a.files.begin() + 1, a.files.end()});
    std::vector<std::string> banks;
    bool missing = false;
    for (const FileTarget& target : targets) {
        // A target with an error goes to Do with empty work. The loop carries on, so every failing
        // input reaches Do, not only the first.
        if (!target.error.empty()) {
            files.Do(target, {});
            missing = true;
        }
        banks.push_back(target.path);
    }
    // The merge runs only when every input resolved without error. The output goes to Do as a
    // target with an empty error.
    if (!missing)
        files.Do({a.files.front(), {}}, [&] { return MergeFiles(a.files.front(), banks, a); });
}

// --------------------------------------------------------------------- table

constexpr std::string_view kDecompileHelp =
    "d  decompiles each SoundFont bank (SF2, or SF3 with compressed samples) into a\n"
    "   text file beside it, and its waveforms into audio files in a folder the text\n"
    "   names\n"
    "     -ulg  list unused preset layer generators    -uzg  ... instrument zone generators\n"
    "     -uglg list unused global layer generators    -ugzg ... global zone generators\n"
    "     -agl  add an empty global layer to every preset without one\n"
    "     -agz  add an empty global zone to every instrument without one\n"
    "     -nw   write the text only, no waveforms\n"
    "     -sfz  export the bank as SFZ instead: a folder NAME-sfz beside it with one\n"
    "           .sfz file per preset (BBB-PPP Name.sfz), the waveforms in samples/\n"
    "           (WAV at the bank's depth, SF3 streams as .ogg) and report.txt, which\n"
    "           says what SFZ could only approximate or not carry; with no other\n"
    "           switch but -q\n"
    "     -dls  export the bank as a DLS level 2 file NAME.dls beside it, each preset\n"
    "           one instrument, and NAME-dls.txt, which says what DLS could only\n"
    "           approximate or not carry; with no other switch but -q\n";

// A switch added to CompileSwitch needs a line here and a place in the c synopsis as well.
constexpr std::string_view kCompileHelp =
    "c  compiles each text file, with the waveforms it names, into a bank beside it\n"
    "   An .sfz file becomes NAME.sf2 (NAME.sf3 when it keeps Ogg streams, or with\n"
    "   -z): one preset at 0:0 named after the file, each sample (WAV, FLAC, Ogg,\n"
    "   AIFF; a stereo one as a linked pair) once, and NAME-import.txt, which says\n"
    "   per region what a SoundFont could only approximate or not carry; merge\n"
    "   several such banks with m\n"
    "   A .dls file (DLS level 1 or 2) becomes NAME.sf2: each instrument one preset\n"
    "   (drums at bank 128), each wave once, and NAME-import.txt, which says per\n"
    "   instrument what a SoundFont could only approximate or not carry\n"
    "     -i    take every [Info] field from the text\n"
    "     -v    take the version from the text\n"
    "     -pN   resample where needed so that every sample plays N halftones above its\n"
    "           highest key (-p or -pxx: 3)\n"
    "     -nb   keep no backup of a bank that is replaced\n"
    "     -zQ   compress every plain sample as Ogg Vorbis at quality Q, 0 to 10 (-z: 3),\n"
    "           into an SF3 bank (bank.sf3)\n";

constexpr std::string_view kListHelp =
    "l  lists each bank: its INFO fields, presets, instruments and samples (a DLS\n"
    "   file: its INFO fields, instruments and waves)\n"
    "     -json one JSON object per bank, one per line\n";

constexpr std::string_view kExtractHelp =
    "x  extracts presets of BANK, with only the instruments and samples they use,\n"
    "   into NAME-x.sf2 beside it (.sf3 when it holds compressed samples)\n"
    "     PRESET  bank:program, or a name pattern (* ?, any case); none: all\n"
    "     -each one bank per preset in the folder NAME-presets, named\n"
    "           \"BBB-PPP Name.sf2\"\n"
    "     -0    number the presets from bank 0 program 0 (-each: each 0:0)\n"
    "     -nb   keep no backup of a bank that is replaced\n";

constexpr std::string_view kMergeHelp =
    "m  merges the banks into OUT (.sf3 if and only if it holds compressed\n"
    "   samples), the same sample stored once; two presets on one bank:program\n"
    "   are refused unless\n"
    "     -r    the later one moves to the next free program of its bank\n"
    "     -l    the later one replaces the earlier\n"
    "     -nb   keep no backup of a bank that is replaced\n";

// Each row holds, in order: the verb, its letter, the switch function, the check, the synopsis
// (one line per form, each ending in a newline), the help text, a flag that only l sets, and the
// handler.
constexpr std::array<VerbSpec, kVerbCount> kVerbs{{
    {Verb::Decompile, "d", DecompileSwitch, CheckDecompile,
     "d [-ulg] [-uzg] [-ugzg] [-uglg] [-agl] [-agz] [-nw] FILE...\n"
     "d -sfz FILE...\n"
     "d -dls FILE...\n",
     kDecompileHelp, false, Decompile},
    {Verb::Compile, "c", CompileSwitch, NoCheck,
     "c [-i] [-v] [-pN] [-nb] [-z[Q]] FILE...\n"
     "c [-nb] [-z[Q]] FILE.sfz...\n"
     "c [-nb] [-z[Q]] FILE.dls...\n",
     kCompileHelp, false, Compile},
    {Verb::List, "l", ListSwitch, NoCheck, "l [-json] FILE...\n", kListHelp, true, List},
    {Verb::Extract, "x", ExtractSwitch, NoCheck, "x [-each] [-0] [-nb] BANK [PRESET...]\n",
     kExtractHelp, false, Extract},
    {Verb::Merge, "m", MergeSwitch, CheckMerge, "m [-r | -l] [-nb] OUT BANK...\n", kMergeHelp,
     false, Merge},
}};

// Row i is the verb numbered i, complete, its letter its own and lower-case
// (the command line is lowered before it is looked up).
constexpr bool VerbsAreWellFormed()
{
    // This runs at compile time through the static_assert below, so a misordered, incomplete or
    // duplicated row stops the build.
    for (std::size_t i = 0; i < kVerbs.size(); ++i) {
        const VerbSpec& v = kVerbs[i];
        // The row's position must equal the verb's value, because SpecOf indexes the table by it.
        if (static_cast<std::size_t>(v.verb) != i || v.letter.empty() || !v.applySwitch ||
            !v.check || v.synopsis.empty() || v.synopsis.back() != '\n' || v.help.empty() ||
            !v.handle)
            return false;
        // An upper-case letter could never match, since the text it is compared with is
        // lower-cased first.
        for (const char c : v.letter) {
            if (c >= 'A' && c <= 'Z')
                return false;
        }
        // Each letter is compared with every earlier row, so no two rows share a letter.
        for (std::size_t j = 0; j < i; ++j) {
            if (kVerbs[j].letter == v.letter)
                return false;
        }
    }
    return true;
}
static_assert(VerbsAreWellFormed());

} // namespace

const VerbSpec& SpecOf(Verb verb)
{
    // A plain index, valid for every Verb below kVerbCount because the static_assert ties row i to
    // verb i.
    return kVerbs[static_cast<std::size_t>(verb)];
}

std::span<const VerbSpec> AllVerbs()
{
    // The whole table in Verb order, as a view over the static array that stays valid for the
    // program's life.
    return kVerbs;
}

} // namespace veldran::cli
