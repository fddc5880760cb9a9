// libFuzzer target for the whole DLS import: the reader, the mapping to a
// bank's records, the layout and the write of the bank with the waves'
// points. A file the reader accepts may still be refused with one line (no
// region to play, a record the bank cannot hold); nothing may crash, and the
// bank written must be as long as announced and read back.
#include "dls/dls.h"
#include "dls/import.h"
#include "sf2/codec.h"
#include "sf2/testkit.h"
#include "text/conversion.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

using namespace veldran;

namespace {

// The bank's bytes, or nothing when the import refuses the file, as the
// program would, with one line: the mapping's runtime_error, the layout's
// TextError. Any other exception is a fault.
std::vector<std::uint8_t> WriteImport(const dls::File& file, const sf2::ByteSource& source)
{
    std::optional<dls::ImportPlan> plan;
    std::optional<text::LaidOutBank> laid;
    try {
        plan.emplace(dls::PlanImport(file, "fuzz"));
        text::CompileOptions options;
        options.bankName = "fuzz";
        laid.emplace(text::LayOut(plan->parsed, plan->shapes, options));
    } catch (const std::runtime_error& error) {
        if (std::string_view(error.what()).empty())
            __builtin_trap();
        return {};
    }
    if (plan->report.empty())
        __builtin_trap();
    const sf2::SampleData data = text::StreamSampleData(
        *laid, [&](std::size_t w, std::uint32_t, text::SampleDataEncoder& encoder) {
            const dls::Wave& wave = file.waves[plan->sources[w].wave];
            dls::ReadPoints(source, wave, plan->sources[w].channel, 0, wave.frames(),
                            [&](std::span<const std::int32_t> points) {
                                encoder.Put(points, plan->shapes[w].bits24);
                            });
        });
    std::vector<std::uint8_t> bytes;
    sf2::WriteBank(laid->bank, data, [&](std::span<const std::uint8_t> piece) {
        bytes.insert(bytes.end(), piece.begin(), piece.end());
    });
    if (bytes.size() != sf2::WrittenSize(laid->bank, data))
        __builtin_trap();
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const sf2::testkit::MemorySource source(std::vector<std::uint8_t>(data, data + size));
    dls::File file;
    try {
        file = dls::Read(source);
    } catch (const sf2::FormatError& error) {
        if (sf2::Describe(error).empty())
            __builtin_trap();
        return 0;
    }
    // An exception escaping from here on is reported by libFuzzer as a crash.
    const std::vector<std::uint8_t> bank = WriteImport(file, source);
    if (!bank.empty())
        sf2::testkit::ReadBank(bank);
    return 0;
}
