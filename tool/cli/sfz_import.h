#pragma once

// c FILE.sfz: what compiling an SFZ file has of its own. Its text is read
// with its #includes, its samples' headers probed (a path that does not
// exist as written is looked up without regard to case, folder by folder,
// as sfizz looks), its regions planned as the records of a bank
// (sfz/import.h). The rest is the compile of a text (cli/convert.cpp).

#include "sfz/report.h"
#include "text/conversion.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace veldran::cli {

struct SfzCompile {
    text::ParsedText parsed;
    // One of each per waveform: its file's shape as read, the file, the
    // place of the region it was made for.
    std::vector<text::WaveformShape> read;
    std::vector<std::filesystem::path> sources;
    std::vector<sfz::SourcePlace> places;
    bool keepsStreams = false; // a waveform is an .ogg stream kept as it is
    std::filesystem::path reportPath;
    std::string report;
    std::string summary; // for the line printed: ", 3 regions, 0 left out, ..."
};

// `folder` is the SFZ file's as the user wrote it. Throws, having written
// nothing; when no region can be played, having written the report that
// says why (with a backup of one it replaces unless `noBackup`).
SfzCompile PlanSfzCompile(const std::string& path, const std::filesystem::path& folder,
                          bool compress, bool noBackup);

// What went wrong while the bank was written, said at the place of the
// region the waveform was made for (a waveform's line is 1 + its index).
[[noreturn]] void RethrowAtRegion(const text::TextError& e,
                                  const std::vector<sfz::SourcePlace>& places);

// `relative` ('/' separators) under `folder`: as written when it exists,
// else each part found without regard to the case of its ASCII letters,
// the first in name order of those that match; nothing when a part is not
// found.
std::optional<std::string> FindWithoutCase(const std::filesystem::path& folder,
                                           const std::string& relative);

} // namespace veldran::cli
