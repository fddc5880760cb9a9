#pragma once

// What a bank holds, from its records alone (never its sample data): for
// people as aligned tables, for scripts as one line of JSON.

#include "sf2/bank.h"

#include <string>
#include <string_view>

namespace veldran::bank {

// Several lines, ending in a newline: a summary line naming `file`, then the
// INFO fields, presets, instruments and samples, each an aligned table.
std::string ListTable(const sf2::Bank& bank, std::string_view file);

// One JSON object on one line (no newline), its shape documented in
// docs/converter.md. Names are bytes of no fixed code page: valid UTF-8 is
// kept, any other byte is read as Latin-1.
std::string ListJson(const sf2::Bank& bank, std::string_view file);

} // namespace veldran::bank
