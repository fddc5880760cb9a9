#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace veldran {

// Splits a Windows command line into argv the way the Microsoft C runtime
// (the Universal CRT) does for a program's main(), so that a tool started on
// another platform receives exactly the arguments it would get on Windows.
//
// argv[0], the program name, follows the simpler rule for it: double quotes
// toggle quoting and are dropped, backslashes are literal, and it ends at the
// first space or tab outside quotes. A line starting with white space thus has
// an empty argv[0]. Each further argument follows the full rule: 2N
// backslashes before a double quote give N backslashes and the quote opens or
// closes a quoted run, 2N+1 give N backslashes and a literal quote, other
// backslashes are literal, and "" inside a quoted run is one literal quote.
//
// The text is treated as bytes; every byte these rules look at is ASCII, so
// UTF-8 passes through unchanged. An empty line gives no arguments at all.
std::vector<std::string> SplitCommandLine(std::string_view line);

} // namespace veldran
