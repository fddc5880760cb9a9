// Writes small DLS files into a folder, as the DLS fuzzers' seed corpus:
// both levels of articulation, a stereo pair, 8- and 16-bit waves, loops.
#include "dls/articulation.h"
#include "dls/dls.h"
#include "dls/tests/dls_builder.h"

#include <cstdio>
#include <string>

using namespace veldran::dls;
using namespace veldran::dls::testing;

namespace {

// Scale factor that puts a whole number in the upper 16 bits of a 32-bit value: -1200 * k16 is
// -78643200.
constexpr std::int32_t k16 = 65536;

// Returns true only when every byte went out and the file closed cleanly; fclose is checked too,
// as a buffered write may fail only at close.
bool Save(const std::string& path, const Bytes& bytes)
{
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out)
        return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    return std::fclose(out) == 0 && written;
}

Bytes Articulated()
{
    // Two regions split the keyboard at 59/60, so a note picks exactly one; only the low one
    // carries its own articulation blocks.
    TestRegion low = Keys(0, 59);
    low.art = std::vector<Block>{{kSrcNone, kSrcNone, kDstEg1Attack, 0, -1200 * k16},
                                 {kSrcVelocity, kSrcNone, kDstGain, 0, -60 * k16},
                                 {kSrcLfo, kSrcCc1, kDstPitch, 0, 50 * k16},
                                 {kSrcKey, kSrcNone, kDstEg1Decay, 0, 100 * k16}};
    TestRegion high = Keys(60, 127);
    high.wsmp = Wsmp(72, 10, -120 * k16, TestLoop{1, 20, 60});
    TestRegion kick = Keys(36, 36, 1);
    kick.keyGroup = 1;
    // The drum instrument's articulation is marked level1Art and the piano region's is not, so
    // this one seed holds both kinds.
    TestInstrument drum = Ins("Drums", kDrumFlag, 0, {kick});
    drum.art = std::vector<Block>{{kSrcNone, kSrcNone, kDstEg1Release, 0, 1200 * k16},
                                  {kSrcEg1, kSrcNone, kDstPitch, 0, 100 * k16}};
    drum.level1Art = true;
    return MakeDls({Ins("Piano", 0x0100, 5, {low, high}), drum},
                   {Tone("Tone", SineWave(100, 20, 12000), 44100, 60, TestLoop{0, 10, 80}),
                    Tone("Click", SineWave(40, 8, 8000), 22050, 64, std::nullopt, 8)});
}

Bytes Stereo()
{
    // Both regions span every key and share linkOptions 2, so each note sounds the pair; the right
    // one differs from the left only in its channel.
    TestRegion left = Keys(0, 127, 0), right = Keys(0, 127, 1);
    left.linkOptions = right.linkOptions = 2;
    right.channel = 2;
    return MakeDls({Ins("Stereo", 0, 0, {left, right})},
                   {Tone("L", SineWave(64, 16, 9000)), Tone("R", SineWave(64, 8, 9000))});
}

} // namespace

int main(int argc, char** argv)
{
    // A usage error exits with 2, apart from 1 for a file that could not be written.
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_dls_seeds FOLDER\n");
        return 2;
    }
    const std::string dir = argv[1];
    // The && chain stops at the first Save that fails, so later seeds are not written and the exit
    // code is 1.
    const bool ok =
        Save(dir + "/one.dls",
             MakeDls({Ins("One", 0, 0, {Keys(0, 127)})}, {Tone("W", SineWave(32, 8, 10000))})) &&
        Save(dir + "/articulated.dls", Articulated()) && Save(dir + "/stereo.dls", Stereo());
    return ok ? 0 : 1;
}
