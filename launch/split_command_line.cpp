/*
 * Splits a command line into argument strings in one pass over its bytes. The first word has a
 * short loop of its own. Each later argument starts after a run of blanks. Inside it, every run of
 * backslashes is counted and resolved by whether a double quote follows, and quoting restarts for
 * each argument.
 */
#include "split_command_line.h"

namespace veldran {

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

} // namespace

std::vector<std::string> SplitCommandLine(std::string_view line)
{
    std::vector<std::string> argv;
    if (line.empty()) {
        return argv;
    }

    std::size_t i = 0;
    const std::size_t n = line.size();

    std::string program;
    bool inQuotes = false;
    // Quotes only switch quoting and are dropped, so "a b"c d gives the program name a bc.
    for (; i < n && (inQuotes || !isBlank(line[i])); ++i) {
        if (line[i] == '"') {
            inQuotes = !inQuotes;
        } else {
            program += line[i];
        }
    }
    argv.push_back(std::move(program));

    for (;;) {
        while (i < n && isBlank(line[i])) {
            ++i;
        }
        if (i == n) {
            break;
        }

        std::string arg;
        inQuotes = false;
        while (i < n && (inQuotes || !isBlank(line[i]))) {
            std::size_t backslashes = 0;
            while (i < n && line[i] == '\\') {
                ++backslashes;
                ++i;
            }
            // Example: a\\\"b has three backslashes before the quote. That gives one backslash
            // and, since three is odd, a literal quote: a\"b.
            if (i < n && line[i] == '"') {
                arg.append(backslashes / 2, '\\');
                if (backslashes % 2 == 1) {
                    arg += '"';
                } else if (inQuotes && i + 1 < n && line[i + 1] == '"') {
                    arg += '"';
                    ++i;
                } else {
                    inQuotes = !inQuotes;
                }
                ++i;
            } else {
                arg.append(backslashes, '\\');
                if (i < n && (inQuotes || !isBlank(line[i]))) {
                    arg += line[i];
                    ++i;
                }
            }
        }
        argv.push_back(std::move(arg));
    }
    return argv;
}

} // namespace veldran
