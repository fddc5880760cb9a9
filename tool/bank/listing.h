#pragma once

// What a bank holds, from its records alone (never its sample data): for
// people as aligned tables, for scripts as one line of JSON.

#include "sf2/bank.h"

#include <string>
#include <string_view>
#include <vector>

namespace veldran::bank {

// Several lines, ending in a newline: a summary line naming `file`, then the
// INFO fields, presets, instruments and samples, each an aligned table.
std::string ListTable(const sf2::Bank& bank, std::string_view file);

// One JSON object on one line (no newline), its shape documented in
// docs/converter.md. Names are bytes of no fixed code page: valid UTF-8 is
// kept, any other byte is read as Latin-1.
std::string ListJson(const sf2::Bank& bank, std::string_view file);

// The pieces both listings (banks, DLS files) are made of.
// Bytes as UTF-8: valid sequences kept, any other byte read as Latin-1.
std::string Utf8Text(std::string_view bytes);
// Lines of columns, each as wide as its widest cell; `right` marks with 'r'
// the right-aligned columns (numbers). Control characters become spaces, so
// that a name cannot break the table.
std::string Table(const std::vector<std::vector<std::string>>& rows, std::string_view right);
// "a, b, c".
std::string Join(const std::vector<std::string>& items);
// A JSON string of UTF-8 text, quoted, control characters escaped.
std::string Json(std::string_view utf8);

} // namespace veldran::bank
