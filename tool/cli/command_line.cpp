#include "cli/command_line.h"

#include "text/lexing.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace veldran::cli {

namespace {

bool IsAllDigits(std::string_view s)
{
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

// -p, -pxx (any case) or -p followed by a whole number. Returns nothing for
// anything else so that the caller reports it as unknown.
std::optional<int> ParsePitchSwitch(std::string_view lowered)
{
    if (lowered.substr(0, 2) != "-p")
        return std::nullopt;
    const std::string_view rest = lowered.substr(2);
    if (rest.empty() || rest == "xx")
        return kDefaultPitchHeadroom;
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

bool ApplyDecompileSwitch(std::string_view s, Arguments& a)
{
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

// The text's own switches mean nothing to an SFZ or DLS export.
void RefuseTextSwitches(std::span<const std::string> switches, const std::string& format)
{
    for (const std::string& s : switches) {
        const std::string lowered = text::Lowered(s);
        if (lowered != format)
            throw SwitchConflict("the switch '" + s + "' means nothing with " + format);
    }
}

bool ApplyCompileSwitch(std::string_view s, Arguments& a)
{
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

// The switches of l, x and m.
bool ApplyBankSwitch(std::string_view s, Arguments& a)
{
    if (a.verb == Verb::List && s == "-json")
        a.json = true;
    else if (a.verb == Verb::Extract && s == "-each")
        a.each = true;
    else if (a.verb == Verb::Extract && s == "-0")
        a.fromZero = true;
    else if (a.verb == Verb::Merge && s == "-r")
        a.renumber = true;
    else if (a.verb == Verb::Merge && s == "-l")
        a.laterWins = true;
    else if (a.verb != Verb::List && s == "-nb")
        a.noBackup = true;
    else
        return false;
    return true;
}

bool ApplySwitch(std::string_view s, Arguments& a)
{
    switch (a.verb) {
    case Verb::Decompile:
        return ApplyDecompileSwitch(s, a);
    case Verb::Compile:
        return ApplyCompileSwitch(s, a);
    default:
        return ApplyBankSwitch(s, a);
    }
}

} // namespace

Arguments ParseArguments(std::span<const std::string> args)
{
    if (args.empty())
        throw UsageError("no arguments");

    Arguments result;
    // Like the switches, the verb is taken in any case: "D" is "d".
    const std::string verb = text::Lowered(args[0]);
    if (verb == "d")
        result.verb = Verb::Decompile;
    else if (verb == "c")
        result.verb = Verb::Compile;
    else if (verb == "l")
        result.verb = Verb::List;
    else if (verb == "x")
        result.verb = Verb::Extract;
    else if (verb == "m")
        result.verb = Verb::Merge;
    else
        throw UsageError("unknown verb '" + args[0] + "'");

    std::size_t i = 1;
    // Switches come before the files; once a file has been named, everything
    // after it is a file, so that a name beginning with '-' can still follow.
    for (; i < args.size() && !args[i].empty() && args[i][0] == '-'; ++i) {
        const std::string s = text::Lowered(args[i]);
        if (!ApplySwitch(s, result))
            throw UsageError("unknown switch '" + args[i] + "'");
    }
    if (result.sfz)
        RefuseTextSwitches(args.subspan(1, i - 1), "-sfz");
    if (result.dls)
        RefuseTextSwitches(args.subspan(1, i - 1), "-dls");
    if (result.renumber && result.laterWins)
        throw UsageError("-r and -l exclude each other");
    if (i == args.size())
        throw UsageError("no file named");
    if (result.verb == Verb::Merge && args.size() - i < 2)
        throw UsageError("m needs the output and at least one bank");
    result.files.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
    return result;
}

std::string UsageText()
{
    return "usage: veldran.exe d [-ulg] [-uzg] [-ugzg] [-uglg] [-agl] [-agz] [-nw] FILE...\n"
           "       veldran.exe d -sfz FILE...\n"
           "       veldran.exe d -dls FILE...\n"
           "       veldran.exe c [-i] [-v] [-pN] [-nb] [-z[Q]] FILE...\n"
           "       veldran.exe c [-nb] [-z[Q]] FILE.sfz...\n"
           "       veldran.exe c [-nb] [-z[Q]] FILE.dls...\n"
           "       veldran.exe l [-json] FILE...\n"
           "       veldran.exe x [-each] [-0] [-nb] BANK [PRESET...]\n"
           "       veldran.exe m [-r | -l] [-nb] OUT BANK...\n"
           "\n"
           "d  decompiles each SoundFont bank (SF2, or SF3 with compressed samples) into a\n"
           "   text file beside it, and its waveforms into audio files in a folder the text\n"
           "   names\n"
           "     -ulg  list unused preset layer generators    -uzg  ... instrument zone "
           "generators\n"
           "     -uglg list unused global layer generators    -ugzg ... global zone generators\n"
           "     -agl  add an empty global layer to every preset without one\n"
           "     -agz  add an empty global zone to every instrument without one\n"
           "     -nw   write the text only, no waveforms\n"
           "     -sfz  export the bank as SFZ instead: a folder NAME-sfz beside it with one\n"
           "           .sfz file per preset (BBB-PPP Name.sfz), the waveforms in samples/\n"
           "           (WAV at the bank's depth, SF3 streams as .ogg) and report.txt, which\n"
           "           says what SFZ could only approximate or not carry; alone, with no\n"
           "           other switch\n"
           "     -dls  export the bank as a DLS level 2 file NAME.dls beside it, each preset\n"
           "           one instrument, and NAME-dls.txt, which says what DLS could only\n"
           "           approximate or not carry; alone, with no other switch\n"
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
           "           into an SF3 bank (bank.sf3)\n"
           "l  lists each bank: its INFO fields, presets, instruments and samples (a DLS\n"
           "   file: its INFO fields, instruments and waves)\n"
           "     -json one JSON object per bank, one per line\n"
           "x  extracts presets of BANK, with only the instruments and samples they use,\n"
           "   into NAME-x.sf2 beside it (.sf3 when it holds compressed samples)\n"
           "     PRESET  bank:program, or a name pattern (* ?, any case); none: all\n"
           "     -each one bank per preset in the folder NAME-presets, named\n"
           "           \"BBB-PPP Name.sf2\"\n"
           "     -0    number the presets from bank 0 program 0 (-each: each 0:0)\n"
           "     -nb   keep no backup of a bank that is replaced\n"
           "m  merges the banks into OUT (.sf3 if and only if it holds compressed\n"
           "   samples), the same sample stored once; two presets on one bank:program\n"
           "   are refused unless\n"
           "     -r    the later one moves to the next free program of its bank\n"
           "     -l    the later one replaces the earlier\n"
           "     -nb   keep no backup of a bank that is replaced\n"
           "\n"
           "Switches may come in any order and any case. FILE may be a wildcard pattern (* ?).\n";
}

} // namespace veldran::cli
