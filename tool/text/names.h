#pragma once

// Quoting of byte strings in the text, and safe, unique file names for the
// waveform files.

#include "sf2/bank.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace veldran::text {

// Quotes bytes so that any byte survives: printable ASCII stays as it is, '"'
// and '\' are escaped with a backslash, every other byte is written \xHH.
std::string Quote(std::span<const std::uint8_t> bytes);
std::string Quote(std::string_view bytes);

// A 20-byte name field: the bytes up to the last non-zero one, quoted. The
// bytes that real banks keep after the terminating zero survive as \x00 and
// what follows.
std::string QuoteName(const sf2::Name& name);

// Reads a quoted string starting at text[pos] (which must be '"'). Advances
// pos past the closing quote. Throws std::invalid_argument with a message.
std::vector<std::uint8_t> Unquote(std::string_view text, std::size_t& pos);

// File names for one folder: safe on every platform and unique without regard
// to case.
class FileNamer {
  public:
    // `stem` is any bytes (a sample name); the result has the extension added.
    std::string make(std::string_view stem, std::string_view extension);

  private:
    std::set<std::string> m_taken; // lower case
};

// Makes one file name component safe: no path separators, no drive colon, no
// control or non-ASCII bytes, no reserved device names, no leading dots or
// trailing dots and spaces, never empty.
std::string SafeStem(std::string_view stem);

} // namespace veldran::text
