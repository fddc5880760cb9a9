#pragma once

// Reading an SFZ file as sfizz documents the format: the headers <control>,
// <global>, <master>, <group> and <region> with their inheritance, #define
// and #include, default_path, comments, note names. What comes out is every
// region with the opcodes it inherits and its own, as text: what they mean
// is the importer's business (sfz/import.h).

#include "sfz/report.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veldran::sfz {

using SfzOpcode = std::pair<std::string, std::string>;

struct SfzRegion {
    // The opcodes in force, the <control>, <global>, <master> and <group>
    // ones first, then the region's own; a later one of the same name wins
    // (Find looks from the end). `sample` is the path as the file system
    // names it: default_path put before it, '\' made '/'.
    std::vector<SfzOpcode> opcodes;
    SourcePlace place; // the <region> header

    // The value of the last opcode of this name, if any.
    std::optional<std::string_view> Find(std::string_view name) const;
};

struct SfzFile {
    std::vector<SfzRegion> regions; // in file order
    // Lines the reader passed over, each said once with its place: an
    // unknown header, text before any header. Not errors: players skip them.
    std::vector<std::string> skipped;
};

// Reads an #include's file, named relative to the top file's folder with
// '/' separators; nothing when there is no such file.
using IncludeReader = std::function<std::optional<std::string>(const std::string& path)>;

// Throws SfzError at the first malformed line.
SfzFile ParseSfz(std::string_view text, const std::string& fileName,
                 const IncludeReader& readInclude);

// A MIDI note as SFZ writes one: a number 0 to 127, or a name such as
// "c4" (60), "c#4", "db4", "C-1" (0); nothing for anything else.
std::optional<int> NoteNumber(std::string_view value);

} // namespace veldran::sfz
