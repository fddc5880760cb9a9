#pragma once

// What an SFZ conversion could not carry exactly, as its report words it,
// both ways; and where in an SFZ source something stands.

#include <cstddef>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>

namespace veldran::sfz {

enum class Loss { Approximated, Dropped };

// One thing a region lost, worded without the region's own numbers so that
// the same loss in many regions reads as one line.
struct Note {
    Loss loss = Loss::Approximated;
    std::string what;

    bool operator<(const Note& o) const { return std::tie(loss, what) < std::tie(o.loss, o.what); }
};

// Where something stands in the SFZ source: the file as the top file or an
// #include names it, and the 1-based line.
struct SourcePlace {
    std::string file;
    std::size_t line = 0;

    std::string Text() const { return file + ":" + std::to_string(line); }
};

// An SFZ source that cannot be read or imported: a malformed line, an
// #include that cannot be found, a sample that cannot be read; its place.
class SfzError : public std::runtime_error {
  public:
    SfzError(SourcePlace place, const std::string& what)
        : std::runtime_error(what), m_place(std::move(place))
    {
    }
    const SourcePlace& place() const { return m_place; }

  private:
    SourcePlace m_place;
};

} // namespace veldran::sfz
