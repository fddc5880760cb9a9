#include "cli/convert.h"

#include "cli/audio.h"
#include "cli/file_names.h"
#include "cli/resample.h"
#include "cli/safe_write.h"
#include "cli/utf8_path.h"
#include "sf2/codec.h"
#include "sf2/ogg.h"
#include "text/conversion.h"
#include "text/encoding.h"
#include "text/layout.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <exception>
#include <mutex>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <functional>
#include <memory>
#include <thread>

namespace veldran::cli {

namespace fs = std::filesystem;

namespace {

std::size_t Count(std::size_t withTerminal)
{
    return withTerminal == 0 ? 0 : withTerminal - 1;
}

std::string Plural(std::size_t n, const std::string& one, const std::string& many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The file beside `input` with the same base name and `extension`, as the
// user would write it (no folder prefix added when they gave none).
fs::path Beside(const std::string& input, const std::string& extension)
{
    fs::path p = PathFromUtf8(input);
    p.replace_extension(extension);
    return p;
}

// The folder of `input` as the user wrote it; empty for the current one, so
// that messages name "bank-samples/x.wav" and not "./bank-samples/x.wav".
fs::path FolderOf(const std::string& input)
{
    return PathFromUtf8(input).parent_path();
}

void RefuseToReplaceInput(const std::string& input, const fs::path& output)
{
    std::error_code ec;
    const fs::path inputPath = PathFromUtf8(input);
    if (inputPath.filename() == output.filename() || fs::equivalent(inputPath, output, ec))
        throw std::runtime_error("the output " + Utf8(output.filename()) +
                                 " would replace the file itself; rename it first");
}

std::string BackupNote(const OutputSet& outputs)
{
    const auto& backups = outputs.backups();
    if (backups.empty())
        return {};
    if (backups.size() == 1)
        return ", old file kept as " + Utf8(backups.front().filename());
    return ", " + std::to_string(backups.size()) + " old files kept as .bak";
}

std::string UnusedNote(const Arguments& a, const text::UnusedCounts& unused)
{
    std::string note;
    const auto add = [&](bool asked, std::size_t n, const char* where) {
        if (asked)
            note +=
                (note.empty() ? ", unused generators: " : ", ") + std::to_string(n) + " " + where;
    };
    add(a.decompile.unusedLayerGenerators, unused.layer, "in preset layers");
    add(a.decompile.unusedZoneGenerators, unused.zone, "in instrument zones");
    add(a.decompile.unusedGlobalLayerGenerators, unused.globalLayer, "in global layers");
    add(a.decompile.unusedGlobalZoneGenerators, unused.globalZone, "in global zones");
    return note;
}

// The low bytes of 24-bit points in a temporary file beside the bank while
// smpl is written: a third of the sample data, more than memory should hold.
class ScratchLowBytes : public text::LowByteStore {
  public:
    explicit ScratchLowBytes(const fs::path& bank) : m_file(bank) {}
    void Clear() override { m_start = m_file.size(); }
    void Append(std::span<const std::uint8_t> bytes) override { m_file.Append(bytes); }
    void Replay(const sf2::ByteSink& sink) override
    {
        std::vector<std::uint8_t> buffer;
        for (std::uint64_t at = m_start; at < m_file.size();) {
            buffer.resize(static_cast<std::size_t>(
                std::min<std::uint64_t>(m_file.size() - at, sf2::kSamplePiece)));
            m_file.Read(at, buffer);
            sink(buffer);
            at += buffer.size();
        }
    }

  private:
    ScratchFile m_file;
    std::uint64_t m_start = 0;
};

bool HasExtension(const std::string& path, std::string_view extension)
{
    std::string e = Utf8(PathFromUtf8(path).extension());
    std::transform(e.begin(), e.end(), e.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return e == extension;
}

// A compressed waveform: its bytes of smpl, read and handed over in pieces.
ByteProducer StreamBytes(const sf2::Bank& bank, const text::WaveformOut& w,
                         std::vector<std::uint8_t>& buffer)
{
    return [&bank, &w, &buffer](const ByteSink& sink) {
        for (std::uint64_t at = w.firstPoint; at < w.endPoint;) {
            buffer.resize(static_cast<std::size_t>(
                std::min<std::uint64_t>(sf2::kSamplePiece, w.endPoint - at)));
            sf2::ReadSmpl(bank, at, buffer);
            sink(buffer);
            at += buffer.size();
        }
    };
}

// Where a waveform's Ogg Vorbis stream waits for the bank: a stretch of one
// of the temporary files beside it.
struct Encoded {
    ScratchFile* file = nullptr;
    std::uint64_t offset = 0;
    std::uint32_t size = 0;
};

// Encodes the waveforms `work` as Ogg Vorbis streams, on as many threads as
// the machine has cores, and makes their shapes compressed. Points come from
// `produce` in pieces and each stream goes to its thread's temporary file as
// it is made, so that memory does not grow with the waveforms. Each waveform
// keeps its loop: a Vorbis stream decodes to exactly as many points as went
// in, so the loop stays where it was.
void Compress(const text::ParsedText& parsed, const std::vector<std::size_t>& work,
              const std::function<void(std::size_t, const PointSink&)>& produce,
              std::vector<text::WaveformShape>& shapes, std::vector<Encoded>& encoded,
              std::vector<std::unique_ptr<ScratchFile>>& files, const fs::path& bankPath,
              int quality)
{
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t threadCount = std::max<std::size_t>(1, std::min<std::size_t>(cores, work.size()));
    while (files.size() < threadCount)
        files.push_back(std::make_unique<ScratchFile>(bankPath));
    std::atomic<std::size_t> next{0};
    std::vector<std::exception_ptr> failures(work.size());
    const auto run = [&](ScratchFile& file) {
        for (std::size_t k = next++; k < work.size(); k = next++) {
            const std::size_t w = work[k];
            try {
                text::WaveformShape& shape = shapes[w];
                const std::uint64_t offset = file.size();
                std::uint64_t points = 0;
                EncodeVorbis(
                    shape.sampleRate, shape.bits24, quality,
                    [&](const PointSink& sink) {
                        produce(w, [&](std::span<const std::int32_t> piece) {
                            points += piece.size();
                            sink(piece);
                        });
                    },
                    [&file](std::span<const std::uint8_t> bytes) { file.Append(bytes); });
                const std::uint64_t size = file.size() - offset;
                if (size > 0xFFFFFFFF)
                    throw AudioError("the encoded stream is larger than a bank can hold");
                const sf2::VorbisStream check = sf2::InspectVorbis(
                    size, [&](std::uint64_t at, std::span<std::uint8_t> out) -> std::size_t {
                        if (at >= size)
                            return 0;
                        const auto n =
                            static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), size - at));
                        file.Read(offset + at, out.first(n));
                        return n;
                    });
                if (check.points != points)
                    throw AudioError("the encoder made " + std::to_string(check.points) +
                                     " points of " + std::to_string(points));
                shape.compressed = true;
                shape.bits24 = false;
                shape.bytes = static_cast<std::uint32_t>(size);
                shape.points = static_cast<std::uint32_t>(points);
                encoded[w] = {&file, offset, static_cast<std::uint32_t>(size)};
            } catch (const AudioError& e) {
                failures[k] = std::make_exception_ptr(
                    text::TextError(parsed.waveforms[w].line, e.what()));
                next = work.size(); // the first failure stops the rest
            } catch (...) {
                failures[k] = std::current_exception();
                next = work.size();
            }
        }
    };
    std::vector<std::thread> threads;
    for (std::size_t t = 1; t < threadCount; ++t)
        threads.emplace_back(run, std::ref(*files[t]));
    run(*files[0]);
    for (std::thread& t : threads)
        t.join();
    for (const std::exception_ptr& failure : failures) {
        if (failure)
            std::rethrow_exception(failure);
    }
}

// `count` resampled points from the scratch file, kept there as 32-bit
// little-endian values.
void ReadResampled(ScratchFile& scratch, std::uint64_t offset, std::uint32_t count,
                   std::vector<std::uint8_t>& bytes, std::vector<std::int32_t>& points)
{
    bytes.resize(4 * std::size_t{count});
    scratch.Read(offset, bytes);
    points.resize(count);
    for (std::size_t i = 0; i < count; ++i)
        points[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(bytes[4 * i]) |
                                              static_cast<std::uint32_t>(bytes[4 * i + 1]) << 8 |
                                              static_cast<std::uint32_t>(bytes[4 * i + 2]) << 16 |
                                              static_cast<std::uint32_t>(bytes[4 * i + 3]) << 24);
}

} // namespace

std::string DecompileFile(const std::string& path, const Arguments& arguments)
{
    const fs::path textPath = Beside(path, ".txt");
    RefuseToReplaceInput(path, textPath);
    const fs::path folder = FolderOf(path);

    // The records are read; the sample data stays in the file and is copied
    // to the waveforms in bounded pieces.
    const sf2::Bank bank = sf2::ReadBank(std::make_shared<FileSource>(PathFromUtf8(path)));
    const std::string baseName = Utf8(PathFromUtf8(path).stem());
    text::DecompileOptions options = arguments.decompile;
    options.namedSf3 = HasExtension(path, ".sf3");
    const text::DecompileResult result = text::Decompile(bank, options, baseName);

    OutputSet outputs;
    std::size_t written = 0, unchanged = 0;
    std::vector<std::uint8_t> buffer;
    if (!arguments.noWaveforms) {
        for (const auto& waveform : result.waveforms) {
            // The text side makes names safe; a name that still leads
            // elsewhere is refused rather than followed.
            if (!IsContainedRelativePath(waveform.path))
                throw std::runtime_error(
                    "refusing to write a waveform outside the output folder: " + waveform.path);
            const fs::path target = folder / PathFromUtf8(waveform.path);
            outputs.CreateFolder(target.parent_path());
            if (waveform.compressed) {
                if (waveform.firstPoint > waveform.endPoint ||
                    waveform.endPoint > sf2::SmplSize(bank))
                    throw std::runtime_error(waveform.path + ": the stream lies outside smpl");
                const auto outcome =
                    outputs.Stage(target, waveform.endPoint - waveform.firstPoint,
                                  StreamBytes(bank, waveform, buffer), OutputSet::Backup::Keep);
                (outcome == OutputSet::Outcome::Unchanged ? unchanged : written) += 1;
                continue;
            }
            WaveformFile file;
            try {
                file = PlanWaveform(bank, waveform);
            } catch (const AudioError& e) {
                throw std::runtime_error(waveform.path + ": " + e.what());
            }
            const auto outcome = outputs.Stage(
                target, file.size,
                [&](const ByteSink& sink) { WriteWaveform(bank, waveform, file, sink, buffer); },
                OutputSet::Backup::Keep);
            (outcome == OutputSet::Outcome::Unchanged ? unchanged : written) += 1;
        }
    }
    outputs.Stage(textPath, result.text, OutputSet::Backup::Keep);
    outputs.Commit();

    std::string line = path + " -> " + Utf8(textPath) + ": " +
                       Plural(Count(bank.samples.size()), "sample", "samples") + ", " +
                       Plural(Count(bank.instruments.size()), "instrument", "instruments") + ", " +
                       Plural(Count(bank.presets.size()), "preset", "presets") + ", ";
    if (arguments.noWaveforms)
        line += "no waveforms (-nw)";
    else
        line += Plural(written, "waveform", "waveforms") + " written" +
                (unchanged ? ", " + std::to_string(unchanged) + " unchanged" : std::string());
    return line + UnusedNote(arguments, result.unused) + BackupNote(outputs);
}

std::string CompileFile(const std::string& path, const Arguments& arguments)
{
    const fs::path folder = FolderOf(path);
    // The bank is named .sf2 or .sf3, as the text says; either may not be
    // the input itself, which is refused before it is read.
    RefuseToReplaceInput(path, Beside(path, ".sf2"));
    RefuseToReplaceInput(path, Beside(path, ".sf3"));

    const InputFile file(PathFromUtf8(path));
    std::string converted; // a UTF-16 text in UTF-8
    const text::ParsedText parsed = text::ParseText(text::DecodeText(file.bytes(), converted));
    text::RequireContents(parsed);
    const bool compress = arguments.compressQuality.has_value();
    const bool sf3 = compress || (parsed.layout && parsed.layout->namedSf3);
    const fs::path bankPath = Beside(path, sf3 ? ".sf3" : ".sf2");

    // First pass: the shape of every waveform from its file's header, which
    // is all the layout needs. The points follow in the second pass, file by
    // file through one reused buffer, while the bank is written.
    std::vector<fs::path> sources;
    std::vector<text::WaveformShape> shapes;
    sources.reserve(parsed.waveforms.size());
    shapes.reserve(parsed.waveforms.size());
    for (const auto& waveform : parsed.waveforms) {
        const fs::path source = folder / PathFromUtf8(waveform.path);
        try {
            shapes.push_back(IsStreamFile(waveform.path) ? ProbeStream(source)
                                                         : ProbeAudio(source));
        } catch (const AudioError& e) {
            // Asked only now: a look per file costs time with a thousand.
            std::error_code ec;
            if (!fs::is_regular_file(source, ec))
                throw text::TextError(waveform.line,
                                      "the audio file " + waveform.path + " does not exist");
            throw text::TextError(waveform.line, e.what());
        }
        sources.push_back(source);
    }

    // Resampled waveforms go to a temporary file beside the bank, as 32-bit
    // points: their new length is known only once they are resampled, and
    // the layout needs it before the bank is written.
    struct Resampled {
        std::uint64_t offset = 0; // in the scratch file
        bool bits24 = false;
    };
    std::vector<std::optional<Resampled>> resampledAt(parsed.waveforms.size());
    std::optional<ScratchFile> scratch;
    std::size_t resampled = 0;
    if (arguments.pitchHeadroom) {
        const auto planned = PlannedRates(parsed, shapes, *arguments.pitchHeadroom);
        std::vector<std::uint8_t> bytes;
        for (std::size_t w = 0; w < planned.size(); ++w) {
            // A compressed stream goes in as it is: it is not resampled.
            if (!planned[w] || shapes[w].compressed)
                continue;
            const auto& waveform = parsed.waveforms[w];
            // The text's own Rate stands in for the file's: what the file
            // says is not the sample's rate, so there is nothing to scale.
            if (waveform.sample && parsed.layout &&
                *waveform.sample < parsed.layout->samples.size() &&
                parsed.layout->samples[*waveform.sample].rate)
                continue;
            if (!scratch)
                scratch.emplace(bankPath);
            const std::uint64_t offset = scratch->size();
            Resampler resampler(shapes[w].sampleRate, *planned[w], shapes[w].bits24);
            const auto keep = [&](std::span<const std::int32_t> points) {
                bytes.resize(4 * points.size());
                for (std::size_t i = 0; i < points.size(); ++i) {
                    const auto u = static_cast<std::uint32_t>(points[i]);
                    for (int b = 0; b < 4; ++b)
                        bytes[4 * i + static_cast<std::size_t>(b)] =
                            static_cast<std::uint8_t>(u >> (8 * b));
                }
                scratch->Append(bytes);
            };
            try {
                StreamAudioPoints(sources[w], shapes[w], [&](std::span<const std::int32_t> points) {
                    resampler.Put(points, keep);
                });
            } catch (const AudioError& e) {
                throw text::TextError(waveform.line, e.what());
            }
            resampler.Finish(keep);
            if (resampler.produced() > 0x7FFFFFFF)
                throw text::TextError(waveform.line, "the resampled audio is too long for a bank");
            // The text's own loop, relative to the sample's first point; a
            // loop that does not lie within the sample is left as the text
            // has it.
            std::optional<std::pair<std::uint32_t, std::uint32_t>> loop;
            if (waveform.sample && parsed.layout &&
                *waveform.sample < parsed.layout->samples.size()) {
                const auto& layout = parsed.layout->samples[*waveform.sample];
                const auto length = static_cast<std::int64_t>(shapes[w].points);
                if (0 <= layout.loopStart && layout.loopStart <= layout.loopEnd &&
                    layout.loopEnd <= length)
                    loop = ScaledLoop({static_cast<std::uint32_t>(layout.loopStart),
                                       static_cast<std::uint32_t>(layout.loopEnd)},
                                      resampler.ratio(), resampler.produced());
            }
            shapes[w] = {static_cast<std::uint32_t>(resampler.produced()), *planned[w],
                         shapes[w].bits24, loop};
            resampledAt[w] = Resampled{offset, shapes[w].bits24};
            ++resampled;
        }
    }

    // -z: every plain sample's waveform becomes an Ogg Vorbis stream, kept in
    // temporary files until the bank is written.
    std::vector<Encoded> encoded(parsed.waveforms.size());
    std::vector<std::unique_ptr<ScratchFile>> encodedFiles;
    std::size_t compressed = 0;
    if (compress) {
        std::vector<std::size_t> work;
        for (std::size_t w = 0; w < shapes.size(); ++w) {
            if (parsed.waveforms[w].sample && !shapes[w].compressed)
                work.push_back(w);
        }
        std::mutex scratchUse;
        const auto produce = [&](std::size_t w, const PointSink& sink) {
            if (!resampledAt[w]) {
                StreamAudioPoints(sources[w], shapes[w], sink);
                return;
            }
            std::vector<std::uint8_t> buffer;
            std::vector<std::int32_t> piece;
            constexpr std::uint32_t kPiece = 65536;
            for (std::uint32_t done = 0; done < shapes[w].points;) {
                const std::uint32_t n = std::min(kPiece, shapes[w].points - done);
                {
                    const std::lock_guard lock(scratchUse);
                    ReadResampled(*scratch, resampledAt[w]->offset + 4 * std::uint64_t{done}, n,
                                  buffer, piece);
                }
                sink(piece);
                done += n;
            }
        };
        Compress(parsed, work, produce, shapes, encoded, encodedFiles, bankPath,
                 *arguments.compressQuality);
        compressed = work.size();
    }

    text::CompileOptions options;
    options.info = arguments.info;
    options.version = arguments.version;
    options.compress = compress;
    options.bankName = Utf8(PathFromUtf8(path).stem());
    const text::LaidOutBank laid = text::LayOut(parsed, shapes, options);
    const sf2::Bank& bank = laid.bank;

    std::vector<std::uint8_t> bytes;
    std::vector<std::int32_t> points;
    const sf2::SampleData data = text::StreamSampleData(
        laid, [&](std::size_t w, std::uint32_t count, text::SampleDataEncoder& encoder) {
            if (const Encoded& e = encoded[w]; e.file) {
                for (std::uint32_t done = 0; done < e.size;) {
                    bytes.resize(std::min<std::size_t>(sf2::kSamplePiece, e.size - done));
                    e.file->Read(e.offset + done, bytes);
                    encoder.PutBytes(bytes);
                    done += static_cast<std::uint32_t>(bytes.size());
                }
                return;
            }
            if (resampledAt[w]) {
                constexpr std::uint32_t kPiece = 65536;
                for (std::uint32_t done = 0; done < count;) {
                    const std::uint32_t n = std::min(kPiece, count - done);
                    ReadResampled(*scratch, resampledAt[w]->offset + 4 * std::uint64_t{done}, n,
                                  bytes, points);
                    encoder.Put(points, resampledAt[w]->bits24);
                    done += n;
                }
                return;
            }
            try {
                if (shapes[w].compressed)
                    CopyStream(sources[w], shapes[w], encoder);
                else
                    StreamAudio(sources[w], shapes[w], encoder);
            } catch (const AudioError& e) {
                throw text::TextError(parsed.waveforms[w].line, e.what());
            }
        },
        bank.hasSm24 ? std::make_shared<ScratchLowBytes>(bankPath) : nullptr);
    OutputSet outputs;
    const auto outcome = outputs.Stage(
        bankPath, sf2::WrittenSize(bank, data),
        [&bank, &data](const ByteSink& sink) { sf2::WriteBank(bank, data, sink); },
        arguments.noBackup ? OutputSet::Backup::None : OutputSet::Backup::Keep);
    outputs.Commit();

    std::string line = path + " -> " + Utf8(bankPath) + ": " +
                       Plural(Count(bank.samples.size()), "sample", "samples") + ", " +
                       Plural(Count(bank.instruments.size()), "instrument", "instruments") + ", " +
                       Plural(Count(bank.presets.size()), "preset", "presets");
    if (arguments.pitchHeadroom)
        line += ", " + std::to_string(resampled) + " resampled";
    if (compress)
        line += ", " + std::to_string(compressed) + " compressed";
    if (outcome == OutputSet::Outcome::Unchanged)
        line += ", bank unchanged";
    return line + BackupNote(outputs);
}

} // namespace veldran::cli
