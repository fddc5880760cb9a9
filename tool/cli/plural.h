#pragma once

// Counts as the console says them: "1 preset", "3 presets".

#include <cstddef>
#include <string>

namespace veldran::cli {

inline std::string Plural(std::size_t n, const std::string& one, const std::string& many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

} // namespace veldran::cli
