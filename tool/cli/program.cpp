#include "cli/program.h"

#include "cli/bank_commands.h"
#include "cli/command_line.h"
#include "cli/convert.h"
#include "cli/dls_commands.h"
#include "cli/file_names.h"
#include "cli/sfz_export.h"
#include "sf2/codec.h"
#include "text/conversion.h"

#include <exception>
#include <functional>
#include <new>

namespace veldran::cli {

namespace {

constexpr const char* kProgram = "veldran.exe";

// Messages stay on one line whatever a file name or a bank holds.
std::string OneLine(std::string s)
{
    for (auto& c : s)
        if (c == '\n' || c == '\r')
            c = ' ';
    return s;
}

std::string Convert(const std::string& path, const Arguments& arguments)
{
    switch (arguments.verb) {
    case Verb::Decompile:
        if (arguments.dls)
            return ExportDlsFile(path, arguments);
        return arguments.sfz ? ExportSfzFile(path, arguments) : DecompileFile(path, arguments);
    case Verb::List:
        return ListFile(path, arguments);
    default:
        return CompileFile(path, arguments);
    }
}

// The reason a conversion failed, with the place where there is one.
std::string Reason()
{
    try {
        throw;
    } catch (const sf2::FormatError& e) {
        return sf2::Describe(e);
    } catch (const text::TextError& e) {
        // Line 0: the text as a whole (its sample data too long, say).
        if (e.line() == 0)
            return e.what();
        return "line " + std::to_string(e.line()) + ": " + e.what();
    } catch (const std::bad_alloc&) {
        return "out of memory";
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unexpected failure";
    }
}

// The files to work on, one after the other: for x the bank (or banks),
// the presets to take from each going to `presets`; for m the banks after
// the output.
std::vector<FileTarget> Targets(const Arguments& arguments, std::vector<std::string>& presets)
{
    if (arguments.verb == Verb::Extract) {
        ExtractArguments split = SplitExtractArguments(arguments.files);
        presets = std::move(split.presets);
        return split.banks;
    }
    if (arguments.verb == Verb::Merge)
        return ResolveFileArguments({arguments.files.begin() + 1, arguments.files.end()});
    return ResolveFileArguments(arguments.files);
}

using Report = std::function<void(const std::string& path, const std::string& failure,
                                  const std::string& done)>;

// One output from all the banks: each must be there first.
void Merge(const Arguments& arguments, const std::vector<FileTarget>& targets, const Report& report)
{
    std::vector<std::string> banks;
    bool missing = false;
    for (const auto& target : targets) {
        if (!target.error.empty()) {
            report(target.path, target.error, {});
            missing = true;
        }
        banks.push_back(target.path);
    }
    if (missing)
        return;
    std::string line, failure;
    try {
        line = MergeFiles(arguments.files.front(), banks, arguments);
    } catch (...) {
        failure = Reason();
    }
    report(arguments.files.front(), failure, line);
}

} // namespace

int Run(std::span<const std::string> args, std::ostream& out, std::ostream& err)
{
    try {
        Arguments arguments;
        try {
            arguments = ParseArguments(args);
        } catch (const SwitchConflict& e) {
            err << kProgram << ": " << OneLine(e.what()) << '\n';
            return kExitUsage;
        } catch (const UsageError& e) {
            if (!args.empty())
                err << kProgram << ": " << OneLine(e.what()) << '\n';
            err << UsageText();
            return kExitUsage;
        }

        std::vector<std::string> presets;
        const std::vector<FileTarget> targets = Targets(arguments, presets);

        bool anyFailed = false;
        const auto report = [&](const std::string& path, const std::string& failure,
                                const std::string& done) {
            if (failure.empty()) {
                // A listing's tables are many lines; every other report is one.
                out << (arguments.verb == Verb::List ? done : OneLine(done) + '\n') << std::flush;
                return;
            }
            anyFailed = true;
            err << kProgram << ": " << OneLine(path) << ": " << OneLine(failure) << '\n'
                << std::flush;
        };
        if (arguments.verb == Verb::Merge) {
            Merge(arguments, targets, report);
            return anyFailed ? kExitSomeFailed : kExitSuccess;
        }
        for (const auto& target : targets) {
            std::string line;
            std::string failure = target.error;
            if (failure.empty()) {
                try {
                    line = arguments.verb == Verb::Extract
                               ? ExtractFile(target.path, presets, arguments)
                               : Convert(target.path, arguments);
                } catch (...) {
                    failure = Reason();
                }
            }
            report(target.path, failure, line);
        }
        return anyFailed ? kExitSomeFailed : kExitSuccess;
    } catch (...) {
        err << kProgram << ": " << OneLine(Reason()) << '\n';
        return kExitSomeFailed;
    }
}

} // namespace veldran::cli
