// Writes a SoundFont bank near the format's size limit for bench/converter.sh:
// three mono samples of `points` points each (600 million by default, 3.6 GB
// in all), with the usual 46 zero points after each, one instrument and one
// preset playing them. The sample data is made while the file is written, so
// the program needs a few MiB whatever the size.
//
//   bench_make_large_bank OUT.sf2 [POINTS]

#include "sf2/codec.h"
#include "sf2/testkit.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace kit = veldran::sf2::testkit;
using namespace veldran::sf2;

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_make_large_bank OUT.sf2 [POINTS]\n");
        return 2;
    }
    const std::uint64_t points = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 600'000'000;
    constexpr std::uint64_t kZeros = 46;
    constexpr int kSamples = 3;

    // The records from the kit with short samples, then stretched. Keys up to
    // 72 from root 60 leave the -p check nothing to resample at 44.1 kHz.
    kit::BankBuilder builder;
    std::vector<kit::Zone> zones;
    for (int i = 0; i < kSamples; ++i) {
        const auto s = builder.addSample("Long " + std::to_string(i + 1), kit::Sine(100, 50), 44100,
                                         std::nullopt, 60);
        zones.push_back(kit::Zone()
                            .range(43, static_cast<std::uint8_t>(24 * i),
                                   static_cast<std::uint8_t>(24 * i + 24))
                            .gen(53, s));
    }
    const auto instrument = builder.addInstrument("Long", zones);
    builder.addPreset("Long", 0, 0, {kit::Zone().gen(41, instrument)});
    Bank bank = builder.build();
    for (int i = 0; i < kSamples; ++i) {
        SampleHeader& s = bank.samples[static_cast<std::size_t>(i)];
        s.start = static_cast<std::uint32_t>(i * (points + kZeros));
        s.end = static_cast<std::uint32_t>(s.start + points);
        s.loopStart = s.start + 1000;
        s.loopEnd = s.end - 1000;
    }
    bank.stored = {}; // the sample data comes from `data` below

    // One buffer of whole cycles of a tone with a slow sweep of level, reused.
    constexpr std::size_t kBlock = 1 << 19; // points
    std::vector<std::uint8_t> block(2 * kBlock);
    for (std::size_t i = 0; i < kBlock; ++i) {
        const double v =
            std::sin(i * 2 * M_PI / 512.0) * (8000 + 4000 * std::sin(i * 2 * M_PI / kBlock));
        const auto p = static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lrint(v)));
        block[2 * i] = static_cast<std::uint8_t>(p);
        block[2 * i + 1] = static_cast<std::uint8_t>(p >> 8);
    }
    const std::vector<std::uint8_t> zeros(2 * kZeros, 0);

    SampleData data;
    data.smplSize = 2 * kSamples * (points + kZeros);
    data.smpl = [&](const ByteSink& sink) {
        for (int i = 0; i < kSamples; ++i) {
            for (std::uint64_t done = 0; done < points;) {
                const std::uint64_t n = std::min<std::uint64_t>(kBlock, points - done);
                sink(std::span(block).first(static_cast<std::size_t>(2 * n)));
                done += n;
            }
            sink(zeros);
        }
    };

    std::FILE* out = std::fopen(argv[1], "wb");
    if (!out) {
        std::perror(argv[1]);
        return 1;
    }
    try {
        WriteBank(bank, data, [out](std::span<const std::uint8_t> piece) {
            if (std::fwrite(piece.data(), 1, piece.size(), out) != piece.size())
                throw std::runtime_error("cannot write");
        });
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", argv[1], e.what());
        return 1;
    }
    if (std::fclose(out) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
