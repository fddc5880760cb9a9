/*
 * Runs the whole command line: Run parses the arguments, answers requests for usage or version
 * itself, and otherwise hands the chosen verb a Files object through which each file's work runs.
 * Files shows progress while a file's work runs, turns any exception into a one-line reason
 * through Reason, and prints either the result to standard output or the failure to standard
 * error. It remembers whether any file failed, so that Run can choose the exit code. Anything that
 * escapes the verb is caught and reported too, so Run returns a code instead of throwing.
 */
#include "cli/program.h"

#include "cli/about.h"
#include "cli/command_line.h"
#include "cli/progress.h"
#include "cli/utf8_path.h"
#include "cli/verbs.h"
#include "sf2/codec.h"
#include "text/conversion.h"

#include <exception>
#include <new>

namespace veldran::cli {

namespace {

// The first part of every line written to standard error.
constexpr const char* kProgram = "veldran.exe";

// Messages stay on one line whatever a file name or a bank holds.
std::string OneLine(std::string s)
{
    for (auto& c : s)
        if (c == '\n' || c == '\r')
            c = ' ';
    return s;
}

// The reason a conversion failed, with the place where there is one.
std::string Reason()
{
    // Only meaningful inside a catch handler: the bare throw rethrows the exception being handled
    // so that the handlers below can sort it by type, the specific ones before std::exception,
    // which would otherwise take them all.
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

// Each file's work, shown while it runs, then its one line: what was done
// on standard output, what went wrong on standard error.
class Files : public FileWork {
  public:
    Files(const VerbSpec& verb, std::ostream& out, std::ostream& err, Progress* progress)
        : m_verb(verb), m_out(out), m_err(err), m_progress(progress)
    {
    }

    void Do(const FileTarget& target, const std::function<std::string()>& work) override
    {
        // A target that already carries an error is reported as failed without calling work.
        std::string done, failure = target.error;
        if (failure.empty()) {
            // The scope ends with this block, so the progress line is erased before the file's own
            // line is printed.
            const ProgressScope shown(m_progress, m_verb.letter,
                                      Utf8(PathFromUtf8(target.path).filename()));
            try {
                done = work();
            } catch (...) {
                failure = Reason();
            }
        }
        if (!failure.empty()) {
            m_failed = true;
            // Flushing after each file shows each result as soon as it is done and keeps the lines
            // of both streams in order when they share one console.
            m_err << kProgram << ": " << OneLine(target.path) << ": " << OneLine(failure) << '\n'
                  << std::flush;
        } else {
            // A verb that writes many lines brings its own line breaks; any other result is forced
            // onto exactly one line.
            m_out << (m_verb.manyLines ? done : OneLine(done) + '\n') << std::flush;
        }
    }

    bool failed() const { return m_failed; }

  private:
    const VerbSpec& m_verb;
    std::ostream& m_out;
    std::ostream& m_err;
    Progress* m_progress;
    bool m_failed = false;
};

} // namespace

int Run(std::span<const std::string> args, std::ostream& out, std::ostream& err, Progress* progress)
{
    try {
        Arguments arguments;
        try {
            // A switch conflict gets its message only; other usage errors print the usage text,
            // with a message only when there were arguments, so running with none prints the usage
            // alone.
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

        switch (arguments.ask) {
        case Ask::Usage:
            out << UsageText() << std::flush;
            return kExitSuccess;
        case Ask::VerbUsage:
            out << UsageText(arguments.verb) << std::flush;
            return kExitSuccess;
        case Ask::Version:
            out << VersionText() << std::flush;
            return kExitSuccess;
        case Ask::Work:
            break;
        }
        const VerbSpec& verb = SpecOf(arguments.verb);
        // With -q no Progress is passed, so the scope and the stages report nothing.
        Files files(verb, out, err, arguments.quiet ? nullptr : progress);
        verb.handle(arguments, files);
        // One failed file is enough for exit code 1, even when every other file was converted.
        return files.failed() ? kExitSomeFailed : kExitSuccess;
    } catch (...) {
        err << kProgram << ": " << OneLine(Reason()) << '\n';
        return kExitSomeFailed;
    }
}

} // namespace veldran::cli
