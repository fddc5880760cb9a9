// libFuzzer target for the bank reader: anything it refuses must be a
// FormatError; anything it accepts must write back as the same bytes (pad
// bytes aside, which are written as zero) and read back as the same model.
#include "sf2/codec.h"
#include "sf2/testkit.h"

#include <cstddef>
#include <cstdint>
#include <vector>

using namespace veldran::sf2;
using testkit::ReadBank;
using testkit::WriteBank;

namespace {

std::uint32_t Size(const std::vector<std::uint8_t>& b, std::size_t at)
{
    return b[at + 4] | (b[at + 5] << 8) | (b[at + 6] << 16) |
           (static_cast<std::uint32_t>(b[at + 7]) << 24);
}

// Where the pad bytes of a well-formed file (as WriteBank makes) are.
std::vector<bool> PadBytes(const std::vector<std::uint8_t>& b)
{
    std::vector<bool> pad(b.size());
    for (std::size_t list = 12; list < b.size(); list += 8 + Size(b, list)) {
        const std::size_t end = list + 8 + Size(b, list);
        for (std::size_t at = list + 12; at < end; at += 8 + Size(b, at) + Size(b, at) % 2) {
            if (Size(b, at) % 2) {
                pad[at + 8 + Size(b, at)] = true;
            }
        }
    }
    return pad;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Bank bank;
    try {
        bank = ReadBank(std::span(data, size));
    } catch (const FormatError& error) {
        if (Describe(error).empty()) {
            __builtin_trap();
        }
        return 0;
    }
    // An exception escaping from here on is reported by libFuzzer as a crash.
    const std::vector<std::uint8_t> written = WriteBank(bank);
    if (written.size() != size) {
        __builtin_trap();
    }
    const std::vector<bool> pad = PadBytes(written);
    for (std::size_t i = 0; i < size; ++i) {
        if (written[i] != data[i] && !pad[i]) {
            __builtin_trap();
        }
    }
    if (!(ReadBank(written) == bank)) {
        __builtin_trap();
    }
    return 0;
}
