#pragma once

// The bytes of a text file as the text reader takes them. Texts are UTF-8, or
// any 8-bit text whose bytes the reader takes as they are. Notepad's
// "Unicode" is UTF-16 with a byte order mark: read as the same text in UTF-8.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace veldran::text {

// The text `bytes` hold, in UTF-8 unless it is an 8-bit text: the bytes
// themselves, or, for UTF-16 that starts with its byte order mark (either
// byte order), the same text converted into `storage`. Throws TextError for a
// text that cannot be read: UTF-32, UTF-16 cut off or with a broken
// character, or zero bytes, which no text holds but UTF-16 saved without its
// byte order mark does.
std::string_view DecodeText(std::span<const std::uint8_t> bytes, std::string& storage);

} // namespace veldran::text
