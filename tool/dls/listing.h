#pragma once

// What a DLS file holds, from its records alone (never the waves' points),
// in the two forms a bank's listing takes: aligned tables for people, one
// line of JSON for scripts (its shape documented in docs/converter.md).

#include "dls/dls.h"

#include <string>
#include <string_view>

namespace veldran::dls {

// Several lines, ending in a newline: a summary naming `file`, then the
// INFO fields, instruments and waves, each an aligned table.
std::string ListTable(const File& dls, std::string_view file);

// One JSON object on one line (no newline).
std::string ListJson(const File& dls, std::string_view file);

} // namespace veldran::dls
