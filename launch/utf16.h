#pragma once

// UTF-8 and the UTF-16 of the Windows API (Windows only).

#include <optional>
#include <string>
#include <string_view>

namespace veldran {

// What becomes of input that is not valid UTF-8.
enum class OnInvalid {
    Replace, // each bad sequence becomes U+FFFD: for text that is only shown
    Reject,  // no result: for text that must reach a program exactly
};

// Nothing also for a text beyond what the API's int sizes can hold.
std::optional<std::wstring> ToUtf16(std::string_view utf8, OnInvalid invalid);

// A lone surrogate becomes U+FFFD.
std::string ToUtf8(std::wstring_view utf16);

} // namespace veldran
