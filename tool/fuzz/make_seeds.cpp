// Writes small testkit banks into a folder, as the fuzzer's seed corpus (a
// real bank of several megabytes would slow every run down).
#include "sf2/codec.h"
#include "sf2/testkit.h"

#include <cstdio>
#include <string>
#include <vector>

using namespace veldran::sf2;

namespace {

// The whole bank is laid out in memory before one fwrite; a folder that cannot be opened returns
// false before WriteBank runs.
bool Save(const std::string& path, const Bank& bank)
{
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) {
        return false;
    }
    const std::vector<std::uint8_t> bytes = testkit::WriteBank(bank);
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    return std::fclose(out) == 0 && written;
}

// bits24 only toggles use24bit, so tiny16 and tiny24 differ in the 24-bit sample data alone.
Bank Tiny(bool bits24)
{
    using testkit::Zone;
    testkit::BankBuilder b;
    b.use24bit(bits24).setTrailingZeros(4);
    // A three-byte INFO payload has an odd size, so the written file carries a pad byte after it.
    b.setInfoRaw("ICMT", {'o', 'd', 'd'});
    const auto s = b.addSample("S", testkit::Sine(24, 8), 8000, {{8, 16}}, 60);
    const auto t = b.addSample("T", testkit::Saw(13, 13), 8000, std::nullopt, 72);
    b.linkStereo(s, t);
    // The two keyRange (43) zones split the keys 0-64 and 65-127 between samples s and t, which
    // are linked as a stereo pair.
    const auto i = b.addInstrument("I", {Zone().signedGen(17, -100).mod(0x0502, 48, 960),
                                         Zone().range(43, 0, 64).gen(53, s),
                                         Zone().range(43, 65, 127).gen(53, t)});
    b.addPreset("P", 0, 0, {Zone().range(44, 1, 127).gen(41, i)});
    // The first zone of D has a modulator but no instrument generator (41); only the second zone
    // names the instrument.
    b.addPreset("D", 0, 128, {Zone().mod(0x0081, 6, 50), Zone().gen(41, i)});
    return b.build();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds FOLDER\n");
        return 2;
    }
    const std::string dir = argv[1];
    // The empty bank comes from a BuilderBank with nothing added; && stops at the first failed
    // Save.
    const bool ok = Save(dir + "/tiny16.sf2", Tiny(false)) &&
                    Save(dir + "/tiny24.sf2", Tiny(true)) &&
                    Save(dir + "/empty.sf2", testkit::BankBuilder().build()) &&
                    Save(dir + "/example.sf2", testkit::MakeExampleBank());
    return ok ? 0 : 1;
}
