#include "cli/program.h"

#include "cli/command_line.h"
#include "cli/convert.h"
#include "cli/file_names.h"
#include "cli/sfz_export.h"
#include "sf2/codec.h"
#include "text/conversion.h"

#include <exception>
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
    if (arguments.verb == Verb::Decompile && arguments.sfz)
        return ExportSfzFile(path, arguments);
    return arguments.verb == Verb::Decompile ? DecompileFile(path, arguments)
                                             : CompileFile(path, arguments);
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

        bool anyFailed = false;
        for (const auto& target : ResolveFileArguments(arguments.files)) {
            std::string line;
            std::string failure = target.error;
            if (failure.empty()) {
                try {
                    line = Convert(target.path, arguments);
                } catch (...) {
                    failure = Reason();
                }
            }
            if (failure.empty()) {
                out << OneLine(line) << '\n' << std::flush;
            } else {
                anyFailed = true;
                err << kProgram << ": " << OneLine(target.path) << ": " << OneLine(failure) << '\n'
                    << std::flush;
            }
        }
        return anyFailed ? kExitSomeFailed : kExitSuccess;
    } catch (...) {
        err << kProgram << ": " << OneLine(Reason()) << '\n';
        return kExitSomeFailed;
    }
}

} // namespace veldran::cli
