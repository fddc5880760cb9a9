// libFuzzer target for the bank reader: anything it accepts must write out
// and read back as the same model; anything it refuses must be a FormatError.
#include "sf2/codec.h"

#include <cstddef>
#include <cstdint>

using namespace veldran::sf2;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Bank bank;
    try {
        bank = ReadBank({data, size});
    } catch (const FormatError& error) {
        if (Describe(error).empty()) {
            __builtin_trap();
        }
        return 0;
    }
    // A bank that was read must be writable and read back unchanged; an
    // exception escaping here is reported by libFuzzer as a crash.
    const Bank again = ReadBank(WriteBank(bank));
    if (!(again == bank)) {
        __builtin_trap();
    }
    return 0;
}
