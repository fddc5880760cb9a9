#include "cli/command_line.h"

#include "cli/verbs.h"
#include "text/lexing.h"

namespace veldran::cli {

namespace {

// The ways people ask a command-line program for its usage, on DOS and
// elsewhere; taken in any case.
bool AsksForUsage(std::string_view lowered)
{
    return lowered == "--help" || lowered == "-h" || lowered == "-?" || lowered == "/?";
}

const VerbSpec* FindVerb(std::string_view lowered)
{
    for (const VerbSpec& spec : AllVerbs()) {
        if (spec.letter == lowered)
            return &spec;
    }
    return nullptr;
}

constexpr std::string_view kCommonHelp =
    "Switches may come in any order and any case. FILE may be a wildcard pattern (* ?).\n"
    "     -q    any verb: show no progress line on the terminal\n"
    "veldran.exe --help (or -h, -?, /?) prints this, VERB --help that verb's part,\n"
    "--version the program's version and its libraries'.\n"
    "Exit code: 0 when every file is done, 1 when a file failed, 2 when the command\n"
    "line is wrong (nothing is written then).\n";

// "usage: veldran.exe LINE" for the first line, aligned below it for the rest.
void AppendSynopsis(std::string& text, std::string_view lines)
{
    while (!lines.empty()) {
        const std::size_t end = lines.find('\n') + 1;
        text += text.empty() ? "usage: " : "       ";
        text += "veldran.exe ";
        text += lines.substr(0, end);
        lines.remove_prefix(end);
    }
}

} // namespace

Arguments ParseArguments(std::span<const std::string> args)
{
    if (args.empty())
        throw UsageError("no arguments");

    Arguments result;
    // Like the switches, the verb is taken in any case: "D" is "d".
    const std::string first = text::Lowered(args[0]);
    if (AsksForUsage(first)) {
        result.ask = Ask::Usage;
        return result;
    }
    if (first == "--version") {
        result.ask = Ask::Version;
        return result;
    }
    const VerbSpec* spec = FindVerb(first);
    if (!spec)
        throw UsageError("unknown verb '" + args[0] + "'");
    result.verb = spec->verb;

    // Switches come before the files; once a file has been named, everything
    // after it is a file, so that a name beginning with '-' can still follow.
    std::vector<std::string> own; // the verb's switches, as typed
    std::size_t i = 1;
    for (; i < args.size() && !args[i].empty(); ++i) {
        const std::string s = text::Lowered(args[i]);
        if (AsksForUsage(s)) {
            result.ask = Ask::VerbUsage;
            return result;
        }
        if (s[0] != '-')
            break;
        if (s == "-q")
            result.quiet = true;
        else if (spec->applySwitch(s, result))
            own.push_back(args[i]);
        else
            throw UsageError("unknown switch '" + args[i] + "'");
    }
    result.files.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
    spec->check(result, own);
    if (result.files.empty())
        throw UsageError("no file named");
    return result;
}

std::string UsageText()
{
    std::string text;
    for (const VerbSpec& spec : AllVerbs())
        AppendSynopsis(text, spec.synopsis);
    text += '\n';
    for (const VerbSpec& spec : AllVerbs())
        text += spec.help;
    text += '\n';
    return text += kCommonHelp;
}

std::string UsageText(Verb verb)
{
    const VerbSpec& spec = SpecOf(verb);
    std::string text;
    AppendSynopsis(text, spec.synopsis);
    text += '\n';
    text += spec.help;
    text += '\n';
    return text += kCommonHelp;
}

} // namespace veldran::cli
