#pragma once

// What `veldran.exe --version` says: the program's version and those of the
// libraries it runs with.

#include <string>

namespace veldran::cli {

// Lines ending in '\n': "veldran.exe 1.00", then libsndfile, the Vorbis
// encoder and libsamplerate as each names itself.
std::string VersionText();

} // namespace veldran::cli
