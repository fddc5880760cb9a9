#pragma once

#include "catalogue.h"

#include <span>
#include <string>
#include <string_view>

namespace veldran {

// Composes the tool's command line: the mode's prefix, the argument texts of
// the ticked switches in rank order, then the file text exactly as given (no
// trimming, quoting or escaping). `ticked` holds one flag per switch of the
// mode, in rank order; a size that does not match throws std::invalid_argument.
std::string BuildCommandLine(Mode mode, std::span<const bool> ticked, std::string_view fileText);

} // namespace veldran
