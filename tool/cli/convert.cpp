#include "cli/convert.h"

#include "cli/audio.h"
#include "cli/dls_commands.h"
#include "cli/file_names.h"
#include "cli/loop_seam.h"
#include "cli/parallel.h"
#include "cli/progress.h"
#include "cli/resample.h"
#include "cli/safe_write.h"
#include "cli/sfz_import.h"
#include "cli/utf8_path.h"
#include "sf2/codec.h"
#include "sf2/little_endian.h"
#include "sf2/ogg.h"
#include "sf2/words.h"
#include "sfz/import.h"
#include "text/conversion.h"
#include "text/encoding.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>

namespace veldran::cli {

namespace fs = std::filesystem;

namespace {

std::size_t Count(std::size_t withTerminal)
{
    return withTerminal == 0 ? 0 : withTerminal - 1;
}

// "3 samples, 2 instruments, 1 preset", terminal records left out.
std::string Contents(const sf2::Bank& bank)
{
    return sf2::Plural(Count(bank.samples.size()), "sample", "samples") + ", " +
           sf2::Plural(Count(bank.instruments.size()), "instrument", "instruments") + ", " +
           sf2::Plural(Count(bank.presets.size()), "preset", "presets");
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
    return LowerExtension(PathFromUtf8(path)) == extension;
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

// Resampled waveforms wait in a temporary file beside the bank as 32-bit
// little-endian points: their new length is known only once they are
// resampled, and the layout needs it before the bank is written. Reads may
// come from the encoding threads at once.
class ResampledPoints {
  public:
    explicit ResampledPoints(const fs::path& bank) : m_file(bank) {}

    // Returns where the points went.
    std::uint64_t Append(std::span<const std::int32_t> points)
    {
        m_bytes.resize(4 * points.size());
        for (std::size_t i = 0; i < points.size(); ++i)
            sf2::PutU32(&m_bytes[4 * i], static_cast<std::uint32_t>(points[i]));
        return m_file.Append(m_bytes);
    }

    // Hands `count` points from `offset` on to `sink`, in pieces.
    void Replay(std::uint64_t offset, std::uint32_t count, const PointSink& sink)
    {
        constexpr std::uint32_t kPiece = 65536;
        std::vector<std::uint8_t> bytes;
        std::vector<std::int32_t> points;
        for (std::uint32_t done = 0; done < count;) {
            const std::uint32_t n = std::min(kPiece, count - done);
            bytes.resize(4 * std::size_t{n});
            m_file.Read(offset + 4 * std::uint64_t{done}, bytes);
            points.resize(n);
            for (std::size_t i = 0; i < n; ++i)
                points[i] = static_cast<std::int32_t>(sf2::ReadU32(&bytes[4 * i]));
            sink(points);
            done += n;
        }
    }

  private:
    ScratchFile m_file;
    std::vector<std::uint8_t> m_bytes;
};

// One compile, stage by stage: read and check the text, plan the
// waveforms, prepare resampled or compressed data, lay out, write. Each
// stage reads what the ones before it left here.
struct CompileJob {
    CompileJob(const std::string& path, const Arguments& arguments)
        : path(path), arguments(arguments), folder(FolderOf(path))
    {
    }

    const std::string& path;
    const Arguments& arguments;
    fs::path folder;
    fs::path bankPath;
    text::ParsedText parsed;
    // One of each per waveform of the text.
    std::vector<fs::path> sources;
    std::vector<text::WaveformShape> read;                 // the file's shape, as probed
    std::vector<RawPoints> raw;                            // where its plain points lie
    std::vector<text::WaveformShape> shapes;               // the data's shape in the bank
    std::vector<std::optional<std::uint32_t>> rates;       // -p: the rate to resample to
    std::vector<std::optional<std::uint64_t>> resampledAt; // in `resampled`
    std::vector<Encoded> encoded;                          // -z
    std::vector<std::optional<LoopOutcome>> loops;         // -z: what its loop's check found
    std::vector<std::size_t> sharedWhole; // waveforms that other samples share whole
    std::optional<ResampledPoints> resampled;
    std::vector<std::unique_ptr<ScratchFile>> streamFiles;
    std::size_t resampledCount = 0, compressedCount = 0;
    // An SFZ import's report, written beside the bank, and its summary.
    std::optional<std::pair<fs::path, std::string>> report;
    std::vector<sfz::SourcePlace> places; // an SFZ import's: what a waveform's line stands for
    std::vector<bool> generated;          // an SFZ import's: a waveform the import makes
    // A DLS import's: the waves' points come from the file, not from audio files.
    std::function<void(std::size_t, const PointSink&)> points;
    std::vector<std::string> waves; // what a waveform's line stands for
    std::string summary;

    bool compress() const { return arguments.compressQuality.has_value(); }
    // A waveform that -p resamples.
    bool Resamples(std::size_t w) const
    {
        return rates[w] && !shapes[w].compressed && !text::RateFromText(parsed, w);
    }
    [[noreturn]] void Fail(std::size_t w, const std::string& what) const
    {
        throw text::TextError(parsed.waveforms[w].line, what);
    }
};

void ReadText(CompileJob& job, const text::WaveformsNamed& named)
{
    // The bank is named .sf2 or .sf3, as the text says; either may not be
    // the input itself, which is refused before it is read.
    RefuseToReplaceInput(job.path, Beside(job.path, ".sf2"));
    RefuseToReplaceInput(job.path, Beside(job.path, ".sf3"));
    const InputFile file(PathFromUtf8(job.path));
    std::string converted; // a UTF-16 text in UTF-8
    job.parsed = text::ParseText(text::DecodeText(file.bytes(), converted), named);
    text::RequireContents(job.parsed);
    const bool sf3 = job.compress() || text::NamedSf3(job.parsed);
    job.bankPath = Beside(job.path, sf3 ? ".sf3" : ".sf2");
}

// An .sfz file in place of a text: its regions mapped to the records of a
// bank, its samples probed; the report waits for the bank's write.
void ReadSfz(CompileJob& job)
{
    RefuseToReplaceInput(job.path, Beside(job.path, ".sf2"));
    RefuseToReplaceInput(job.path, Beside(job.path, ".sf3"));
    SfzCompile sfz = PlanSfzCompile(job.path, job.folder, job.compress(), job.arguments.noBackup);
    job.parsed = std::move(sfz.parsed);
    job.read = std::move(sfz.read);
    job.sources = std::move(sfz.sources);
    job.places = std::move(sfz.places);
    for (std::size_t w = 0; w < job.read.size(); ++w) {
        job.generated.push_back(sfz::IsGeneratedSample(job.parsed.waveforms[w].path));
        job.shapes.push_back(job.read[w]);
        if (const auto& range = job.parsed.waveforms[w].range)
            job.shapes.back().points = range->second - range->first;
    }
    job.bankPath = Beside(job.path, job.compress() || sfz.keepsStreams ? ".sf3" : ".sf2");
    job.report.emplace(std::move(sfz.reportPath), std::move(sfz.report));
    job.summary = std::move(sfz.summary);
}

// A .dls file in place of a text: its instruments mapped to the records of
// a bank; the waves' points are read from it as the bank is written.
void ReadDls(CompileJob& job)
{
    RefuseToReplaceInput(job.path, Beside(job.path, ".sf2"));
    RefuseToReplaceInput(job.path, Beside(job.path, ".sf3"));
    const std::string stem = Utf8(PathFromUtf8(job.path).stem());
    DlsCompile dls = ReadDlsForCompile(job.path, stem);
    job.parsed = std::move(dls.parsed);
    job.read = dls.shapes;
    job.shapes = std::move(dls.shapes);
    job.sources.assign(job.shapes.size(), {});
    job.points = std::move(dls.points);
    job.waves = std::move(dls.waves);
    job.bankPath = Beside(job.path, job.compress() ? ".sf3" : ".sf2");
    job.report.emplace(job.bankPath.parent_path() / PathFromUtf8(DlsReportName(stem)),
                       std::move(dls.report));
    job.summary = std::move(dls.summary);
}

// What probing a text's waveform files finds, one of each per waveform.
struct Probed {
    std::vector<fs::path> sources;
    std::vector<text::WaveformShape> read;
    std::vector<RawPoints> raw;
};

// The shape of every waveform from its file's header, which is all the
// layout needs: the points follow while the bank is written, file by file
// through one reused buffer. The files are opened on as many threads as
// there are cores, a thousand opens being most of the time this takes.
Probed ProbeFiles(const fs::path& folder, std::span<const text::WaveformIn> waveforms)
{
    Probed probed;
    probed.sources.resize(waveforms.size());
    probed.read.resize(waveforms.size());
    probed.raw.resize(waveforms.size());
    RunInParallel(waveforms.size(), [&](std::size_t w, std::size_t) {
        const text::WaveformIn& waveform = waveforms[w];
        const fs::path source = folder / PathFromUtf8(waveform.path);
        try {
            probed.read[w] = IsStreamFile(waveform.path) ? ProbeStream(source)
                                                         : ProbeAudio(source, &probed.raw[w]);
        } catch (const AudioError& e) {
            // Asked only now: a look per file costs time with a thousand.
            std::error_code ec;
            if (!fs::is_regular_file(source, ec))
                throw text::TextError(waveform.line,
                                      "the audio file " + waveform.path + " does not exist");
            throw text::TextError(waveform.line, e.what());
        }
        probed.sources[w] = source;
    });
    return probed;
}

// The text is read while the files of the waveforms its samples name are
// probed: a decompile writes the samples first, and their instruments and
// presets are most of the text. Waveforms named later are probed after.
void ReadTextAndProbe(CompileJob& job)
{
    std::vector<text::WaveformIn> named; // declared first: outlives the probe
    std::future<Probed> probing;
    ReadText(job, [&](std::span<const text::WaveformIn> waveforms) {
        named.assign(waveforms.begin(), waveforms.end());
        // Where no thread can be had, they are probed at get().
        probing = std::async(std::launch::async | std::launch::deferred,
                             [&] { return ProbeFiles(job.folder, named); });
    });
    Probed probed = probing.valid() ? probing.get() : Probed{};
    Probed rest =
        ProbeFiles(job.folder, std::span(job.parsed.waveforms).subspan(probed.read.size()));
    const auto append = [](auto& to, auto& from) {
        to.insert(to.end(), std::make_move_iterator(from.begin()),
                  std::make_move_iterator(from.end()));
    };
    append(probed.sources, rest.sources);
    append(probed.read, rest.read);
    append(probed.raw, rest.raw);
    job.sources = std::move(probed.sources);
    job.read = std::move(probed.read);
    job.raw = std::move(probed.raw);
    job.shapes = job.read;
}

void PlanRates(CompileJob& job)
{
    job.rates.assign(job.shapes.size(), std::nullopt);
    if (job.arguments.pitchHeadroom)
        job.rates = PlannedRates(job.parsed, job.shapes, *job.arguments.pitchHeadroom);
}

// Samples that share another's points keep sharing what those points
// become: the same place when they are all of them and keep their length,
// else a waveform of their own cut from the same file.
void KeepSharedPoints(CompileJob& job)
{
    for (const text::SharedPoints& shared : text::FindSharedPoints(job.parsed, job.read)) {
        const std::size_t w = shared.waveform;
        if (shared.whole && !job.Resamples(w)) {
            text::ShareWaveform(job.parsed, shared);
            job.sharedWhole.push_back(w);
            continue;
        }
        const std::size_t line = job.parsed.waveforms[w].line;
        if (job.read[w].compressed)
            throw text::TextError(line, "a sample shares part of this Ogg Vorbis stream, which "
                                        "cannot be cut: give it a stream of its own");
        text::SplitWaveform(job.parsed, shared);
        job.sources.push_back(job.sources[w]);
        job.read.push_back(job.read[w]);
        job.shapes.push_back({shared.end - shared.first,
                              job.parsed.bank.samples[shared.sample].sampleRate, job.read[w].bits24,
                              std::nullopt});
    }
}

// Decides each waveform's rate (-p) and, when the sample data will move,
// what samples that share points get.
void PlanWaveforms(CompileJob& job)
{
    PlanRates(job);
    bool moves = job.compress();
    for (std::size_t w = 0; w < job.shapes.size(); ++w)
        moves = moves || job.Resamples(w);
    if (!moves)
        return;
    const std::size_t before = job.shapes.size();
    KeepSharedPoints(job);
    if (job.shapes.size() != before)
        PlanRates(job); // the new waveforms too
}

// The points of waveform `w` as they go into the bank: resampled ones from
// the scratch file, others from their file, of which a split waveform takes
// only its range.
void ProducePoints(CompileJob& job, std::size_t w, const PointSink& sink)
{
    if (const auto& at = job.resampledAt[w]) {
        job.resampled->Replay(*at, job.shapes[w].points, sink);
        return;
    }
    if (w < job.generated.size() && job.generated[w]) {
        sink(sfz::GeneratedPoints(job.parsed.waveforms[w].path));
        return;
    }
    if (job.points)
        return job.points(w, sink);
    const auto& range = job.parsed.waveforms[w].range;
    std::uint64_t position = 0;
    const auto trim = [&](std::span<const std::int32_t> points) {
        const std::uint64_t first = range ? range->first : 0;
        const std::uint64_t end = range ? range->second : position + points.size();
        const std::uint64_t from = std::clamp(first, position, position + points.size());
        const std::uint64_t to = std::clamp(end, from, position + points.size());
        if (to > from)
            sink(points.subspan(static_cast<std::size_t>(from - position),
                                static_cast<std::size_t>(to - from)));
        position += points.size();
    };
    try {
        StreamAudioPoints(job.sources[w], job.read[w], trim);
    } catch (const AudioError& e) {
        job.Fail(w, e.what());
    }
}

void ResampleWaveforms(CompileJob& job)
{
    job.resampledAt.assign(job.shapes.size(), std::nullopt);
    std::size_t count = 0;
    for (std::size_t w = 0; w < job.shapes.size(); ++w)
        count += job.Resamples(w);
    ProgressStage progress("resampling samples", count);
    for (std::size_t w = 0; w < job.shapes.size(); ++w) {
        if (!job.Resamples(w))
            continue;
        if (!job.resampled)
            job.resampled.emplace(job.bankPath);
        text::WaveformShape& shape = job.shapes[w];
        Resampler resampler(shape.sampleRate, *job.rates[w], shape.bits24);
        std::optional<std::uint64_t> offset;
        const auto keep = [&](std::span<const std::int32_t> points) {
            const std::uint64_t at = job.resampled->Append(points);
            offset = offset.value_or(at);
        };
        ProducePoints(job, w,
                      [&](std::span<const std::int32_t> points) { resampler.Put(points, keep); });
        resampler.Finish(keep);
        if (resampler.produced() > 0x7FFFFFFF)
            job.Fail(w, "the resampled audio is too long for a bank");
        // The text's own loop, scaled; one that does not lie within the
        // sample is left as the text has it.
        std::optional<std::pair<std::uint32_t, std::uint32_t>> loop;
        if (const auto own = text::TextLoop(job.parsed, w, shape.points))
            loop = ScaledLoop(*own, resampler.ratio(), resampler.produced());
        shape = {static_cast<std::uint32_t>(resampler.produced()), *job.rates[w], shape.bits24,
                 loop};
        job.resampledAt[w] = offset.value_or(0);
        ++job.resampledCount;
        progress.Advance();
    }
}

// How the bank plays waveform `w`'s loop, when some zone loops it.
std::optional<LoopUse> LoopUseOf(const CompileJob& job, std::size_t w,
                                 const std::vector<std::uint8_t>& modes)
{
    constexpr std::uint8_t kLooped = (1 << 1) | (1 << 3);
    const auto& sample = job.parsed.waveforms[w].sample;
    if (!sample || *sample >= modes.size() || !(modes[*sample] & kLooped))
        return std::nullopt;
    const text::WaveformShape& shape = job.shapes[w];
    const auto loop = shape.loop ? shape.loop : text::TextLoop(job.parsed, w, shape.points);
    if (!loop)
        return std::nullopt;
    LoopUse use;
    use.loop = {loop->first, loop->second};
    // Only loops played the same wherever they lie move: not one a zone also
    // plays unlooped, or shifts by an address offset, or another sample shares.
    use.movable =
        (modes[*sample] & ~kLooped) == 0 &&
        std::find(job.sharedWhole.begin(), job.sharedWhole.end(), w) == job.sharedWhole.end();
    use.tailPlayed = (modes[*sample] & (1 << 3)) != 0;
    return use;
}

// Codes waveform `w` into `file`: a looped one so that its seam does not
// click, or kept plain where nothing else helps.
void CompressWaveform(CompileJob& job, std::size_t w, const std::optional<LoopUse>& use,
                      ScratchFile& file)
{
    text::WaveformShape& shape = job.shapes[w];
    const int quality = *job.arguments.compressQuality;
    const PointProducer produce = [&job, w](const PointSink& sink) {
        ProducePoints(job, w, sink);
    };
    CodedStream stream;
    if (use) {
        const LoopOutcome outcome = CodeLooped(
            file, {shape.sampleRate, shape.bits24, shape.points, *use, produce}, quality);
        job.loops[w] = outcome;
        if (outcome.plain)
            return;
        stream = outcome.stream;
        if (!(outcome.loop == use->loop) || stream.points != shape.points)
            shape.loop = std::pair{outcome.loop.start, outcome.loop.end};
    } else {
        stream = CodeStream(file, shape.sampleRate, shape.bits24, quality, produce);
    }
    job.encoded[w] = {&file, stream.offset, stream.bytes};
    shape.compressed = true;
    shape.bits24 = false;
    shape.bytes = stream.bytes;
    shape.points = stream.points;
}

// -z: every plain sample's waveform becomes an Ogg Vorbis stream, on as many
// threads as the machine has cores, each stream kept in its thread's
// temporary file until the bank is written, so that memory does not grow
// with the waveforms.
void CompressWaveforms(CompileJob& job)
{
    job.encoded.assign(job.shapes.size(), Encoded{});
    job.loops.assign(job.shapes.size(), std::nullopt);
    if (!job.compress())
        return;
    const std::vector<std::uint8_t> modes = LoopModes(job.parsed.bank);
    std::vector<std::size_t> work;
    std::vector<std::optional<LoopUse>> uses(job.shapes.size());
    for (std::size_t w = 0; w < job.shapes.size(); ++w) {
        if (job.parsed.waveforms[w].sample && !job.shapes[w].compressed) {
            work.push_back(w);
            uses[w] = LoopUseOf(job, w, modes);
        }
    }
    while (job.streamFiles.size() < ThreadsFor(work.size()))
        job.streamFiles.push_back(std::make_unique<ScratchFile>(job.bankPath));
    ProgressStage progress("compressing samples", work.size());
    RunInParallel(work.size(), [&](std::size_t k, std::size_t thread) {
        const std::size_t w = work[k];
        try {
            CompressWaveform(job, w, uses[w], *job.streamFiles[thread]);
        } catch (const AudioError& e) {
            job.Fail(w, e.what());
        }
        progress.Advance();
    });
    job.compressedCount = static_cast<std::size_t>(std::count_if(
        job.encoded.begin(), job.encoded.end(), [](const Encoded& e) { return e.file; }));
}

// Names of samples for the compile's line: the first few, then a count.
class NameList {
  public:
    void Add(const std::string& name)
    {
        if (++m_count <= kShown)
            m_text += (m_count == 1 ? "" : ", ") + name;
    }
    std::string Text(const std::string& what) const
    {
        if (m_count == 0)
            return {};
        return ", " + what + ": " + m_text +
               (m_count > kShown ? " and " + std::to_string(m_count - kShown) + " more" : "");
    }

  private:
    static constexpr std::size_t kShown = 8;
    std::size_t m_count = 0;
    std::string m_text;
};

// A sample's name as one line shows it: up to its first zero byte, control
// characters as '?'.
std::string LineName(const sf2::Name& raw)
{
    std::string name(raw.begin(), std::find(raw.begin(), raw.end(), 0));
    std::replace_if(
        name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }, '?');
    return name;
}

// What -z's loop checks found, for the compile's line: how many were
// checked, and which samples needed more than a repetition past the loop.
std::string LoopNote(const CompileJob& job)
{
    std::size_t checked = 0;
    NameList raised, plain, clicking;
    for (std::size_t w = 0; w < job.loops.size(); ++w) {
        const auto& outcome = job.loops[w];
        if (!outcome || !outcome->checked)
            continue;
        ++checked;
        const std::string name =
            LineName(job.parsed.bank.samples[*job.parsed.waveforms[w].sample].name);
        if (outcome->plain)
            plain.Add(name);
        else if (outcome->seam.Clicks())
            clicking.Add(name);
        else if (outcome->quality != *job.arguments.compressQuality)
            raised.Add(name + " at " + std::to_string(outcome->quality));
    }
    return ", " + sf2::Plural(checked, "loop", "loops") + " checked" +
           raised.Text("coded at a higher quality") + plain.Text("kept plain") +
           clicking.Text("still clicking");
}

// Hands waveform `w`'s data to the encoder as the bank is written: a stream
// made by -z, prepared points, an .ogg file as it is, or a file's points.
void WriteWaveformData(CompileJob& job, std::size_t w, text::SampleDataEncoder& encoder,
                       std::vector<std::uint8_t>& bytes)
{
    if (const Encoded& e = job.encoded[w]; e.file) {
        for (std::uint32_t done = 0; done < e.size;) {
            bytes.resize(std::min<std::size_t>(sf2::kSamplePiece, e.size - done));
            e.file->Read(e.offset + done, bytes);
            encoder.PutBytes(bytes);
            done += static_cast<std::uint32_t>(bytes.size());
        }
        return;
    }
    if (job.resampledAt[w] || job.parsed.waveforms[w].range || job.points ||
        (w < job.generated.size() && job.generated[w])) {
        ProducePoints(job, w, [&](std::span<const std::int32_t> points) {
            encoder.Put(points, job.shapes[w].bits24);
        });
        return;
    }
    try {
        if (job.shapes[w].compressed)
            CopyStream(job.sources[w], job.shapes[w], encoder);
        else
            StreamAudio(job.sources[w], job.shapes[w], encoder,
                        w < job.raw.size() ? &job.raw[w] : nullptr);
    } catch (const AudioError& e) {
        job.Fail(w, e.what());
    }
}

// Lays the bank out and writes it through a staged file; returns the line
// to print.
std::string WriteCompiledBank(CompileJob& job)
{
    text::CompileOptions options;
    options.info = job.arguments.info;
    options.version = job.arguments.version;
    options.compress = job.compress();
    options.bankName = Utf8(PathFromUtf8(job.path).stem());
    const text::LaidOutBank laid = text::LayOut(job.parsed, job.shapes, options);
    const sf2::Bank& bank = laid.bank;

    std::vector<std::uint8_t> bytes;
    const auto waveforms =
        std::count_if(laid.pieces.begin(), laid.pieces.end(),
                      [](const text::DataPiece& piece) { return piece.waveform.has_value(); });
    ProgressStage progress("writing samples", static_cast<std::uint64_t>(waveforms));
    const sf2::SampleData data = text::StreamSampleData(
        laid,
        [&](std::size_t w, std::uint32_t, text::SampleDataEncoder& encoder) {
            WriteWaveformData(job, w, encoder, bytes);
            progress.Advance();
        },
        bank.hasSm24 ? std::make_shared<ScratchLowBytes>(job.bankPath) : nullptr);
    OutputSet outputs;
    const auto outcome = outputs.Stage(
        job.bankPath, sf2::WrittenSize(bank, data),
        [&bank, &data](const ByteSink& sink) { sf2::WriteBank(bank, data, sink); },
        job.arguments.noBackup ? OutputSet::Backup::None : OutputSet::Backup::Keep);
    if (job.report)
        outputs.Stage(job.report->first, job.report->second,
                      job.arguments.noBackup ? OutputSet::Backup::None : OutputSet::Backup::Keep);
    outputs.Commit();

    std::string line = job.path + " -> " + Utf8(job.bankPath) + ": " + Contents(bank);
    if (job.arguments.pitchHeadroom)
        line += ", " + std::to_string(job.resampledCount) + " resampled";
    if (job.compress())
        line += ", " + std::to_string(job.compressedCount) + " compressed" + LoopNote(job);
    if (outcome == OutputSet::Outcome::Unchanged)
        line += ", bank unchanged";
    return line + job.summary + BackupNote(outputs);
}

// Stages the file of one waveform of a decompile at `target`.
OutputSet::Outcome StageWaveform(const sf2::Bank& bank, const text::WaveformOut& waveform,
                                 const fs::path& target, OutputSet& outputs,
                                 std::vector<std::uint8_t>& buffer)
{
    if (waveform.compressed) {
        if (waveform.firstPoint > waveform.endPoint || waveform.endPoint > sf2::SmplSize(bank))
            throw std::runtime_error(waveform.path + ": the stream lies outside smpl");
        return outputs.Stage(target, waveform.endPoint - waveform.firstPoint,
                             StreamBytes(bank, waveform, buffer), OutputSet::Backup::Keep);
    }
    WaveformFile file;
    try {
        file = PlanWaveform(bank, waveform);
    } catch (const AudioError& e) {
        throw std::runtime_error(waveform.path + ": " + e.what());
    }
    return outputs.Stage(
        target, file.size,
        [&](const ByteSink& sink) { WriteWaveform(bank, waveform, file, sink, buffer); },
        OutputSet::Backup::Keep);
}

// Stages the waveform files of a decompile, on as many threads as there are
// cores: with a thousand small files, the system's work of creating and
// filling each one is most of a decompile. Each thread reuses a buffer of
// its own. Returns how many files were found unchanged.
std::size_t StageWaveforms(const sf2::Bank& bank, std::span<const text::WaveformOut> waveforms,
                           const fs::path& folder, OutputSet& outputs)
{
    std::vector<fs::path> targets;
    for (const auto& waveform : waveforms) {
        // The text side makes names safe; a name that still leads elsewhere
        // is refused rather than followed.
        if (!IsContainedRelativePath(waveform.path))
            throw std::runtime_error("refusing to write a waveform outside the output folder: " +
                                     waveform.path);
        targets.push_back(folder / PathFromUtf8(waveform.path));
        outputs.CreateFolder(targets.back().parent_path());
    }
    std::vector<std::vector<std::uint8_t>> buffers(ThreadsFor(waveforms.size()));
    std::vector<OutputSet::Outcome> outcomes(waveforms.size());
    ProgressStage progress("writing waveforms", waveforms.size());
    RunInParallel(waveforms.size(), [&](std::size_t w, std::size_t thread) {
        outcomes[w] = StageWaveform(bank, waveforms[w], targets[w], outputs, buffers[thread]);
        progress.Advance();
    });
    return static_cast<std::size_t>(
        std::count(outcomes.begin(), outcomes.end(), OutputSet::Outcome::Unchanged));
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

    // The waveform files are written while the instruments and presets are
    // composed as text. Declared after `outputs`, the future is waited for
    // before the staged files are cleaned up, should the text fail.
    OutputSet outputs;
    std::future<std::size_t> staging;
    text::WaveformsKnown writeWaveforms;
    if (!arguments.noWaveforms)
        writeWaveforms = [&](std::span<const text::WaveformOut> waveforms) {
            // Where no thread can be had, they are written at get().
            staging = std::async(std::launch::async | std::launch::deferred, [&, waveforms] {
                return StageWaveforms(bank, waveforms, folder, outputs);
            });
        };
    const text::DecompileResult result = text::Decompile(bank, options, baseName, writeWaveforms);
    const std::size_t unchanged = staging.valid() ? staging.get() : 0;
    outputs.Stage(textPath, result.text, OutputSet::Backup::Keep);
    outputs.Commit();

    std::string line = path + " -> " + Utf8(textPath) + ": " + Contents(bank) + ", ";
    if (arguments.noWaveforms)
        line += "no waveforms (-nw)";
    else
        line += sf2::Plural(result.waveforms.size() - unchanged, "waveform", "waveforms") +
                " written" +
                (unchanged ? ", " + std::to_string(unchanged) + " unchanged" : std::string());
    return line + UnusedNote(arguments, result.unused) + BackupNote(outputs);
}

std::string CompileWaveforms(CompileJob& job)
{
    PlanWaveforms(job);
    ResampleWaveforms(job);
    CompressWaveforms(job);
    return WriteCompiledBank(job);
}

std::string CompileFile(const std::string& path, const Arguments& arguments)
{
    CompileJob job(path, arguments);
    if (IsDlsFile(path)) {
        ReadDls(job);
        try {
            return CompileWaveforms(job);
        } catch (const text::TextError& e) {
            if (e.line() == 0 || e.line() > job.waves.size())
                throw;
            throw std::runtime_error(job.waves[e.line() - 1] + ": " + e.what());
        }
    }
    if (!HasExtension(path, ".sfz")) {
        ReadTextAndProbe(job);
        return CompileWaveforms(job);
    }
    ReadSfz(job);
    try {
        return CompileWaveforms(job);
    } catch (const text::TextError& e) {
        RethrowAtRegion(e, job.places);
    }
}

} // namespace veldran::cli
