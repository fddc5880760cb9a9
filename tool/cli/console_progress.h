#pragma once

// Where the progress line goes when someone can see it: a terminal's line
// (updated in place, erased at the end) and, on Windows, the title of a
// console window the program has to itself, which is what its task-bar
// button shows when the shell starts it minimized. Nothing for a file or a
// pipe, so that logs and scripts see only the lines they always saw.

#include "cli/progress.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace veldran::cli {

// The line on the terminal behind descriptor `fd`; null when it is none.
std::unique_ptr<ProgressSink> TerminalLine(int fd);

// Windows: the console window's title while the program owns the console
// alone, put back as it was on Erase, at the end and on Ctrl-C. Null
// elsewhere, and when the console is shared (a command prompt's) or absent.
std::unique_ptr<ProgressSink> ConsoleTitle();

// Both of the above for standard error, either, or null.
std::unique_ptr<ProgressSink> ConsoleProgress();

// `line` cut to `columns` characters (UTF-8 counted by characters), with "..."
// at the end when it was longer.
std::string FitToColumns(std::string_view line, std::size_t columns);

} // namespace veldran::cli
