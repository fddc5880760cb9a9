#pragma once

#include "text/lexing.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace veldran::cli {

// The converter holds every name as UTF-8 text: arguments, the waveform paths
// of a text file, messages. These two cross to and from the file system
// explicitly, so that on Windows, where paths are UTF-16, a name comes out
// the same whatever the code page and the standard library's own narrow
// conversion. Elsewhere they copy the bytes.
inline std::filesystem::path PathFromUtf8(std::string_view utf8)
{
    return std::filesystem::path(
        std::u8string_view(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

inline std::string Utf8(const std::filesystem::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// The extension with its dot, ASCII letters lower-cased: a file's kind is
// told by ".sf2", ".SF2" and ".Sf2" alike.
inline std::string LowerExtension(const std::filesystem::path& path)
{
    return text::Lowered(Utf8(path.extension()));
}

} // namespace veldran::cli
