#pragma once

// The seam between the text format and the program around it. The text side
// is pure: it turns a bank into text plus a list of audio slices to write, and
// text plus loaded audio back into a bank. Files, audio codecs, resampling,
// wildcards and safe writing belong to the program (tool/cli).

#include "sf2/bank.h"
#include "sf2/codec.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace veldran::text {

// ---------------------------------------------------------------- decompile

struct DecompileOptions {
    bool unusedLayerGenerators = false;       // -ulg
    bool unusedZoneGenerators = false;        // -uzg
    bool unusedGlobalZoneGenerators = false;  // -ugzg
    bool unusedGlobalLayerGenerators = false; // -uglg
    bool addGlobalLayer = false;              // -agl
    bool addGlobalZone = false;               // -agz
    // The bank's file is named .sf3: the text says so, and its compile
    // names the bank the same way.
    bool namedSf3 = false;
};

// One audio file that the decompiled text refers to: the points
// [firstPoint, endPoint) of the bank's sample data (smpl, and sm24 when
// `bits24`), as a mono file; or, when `compressed`, the bytes
// [firstPoint, endPoint) of smpl, an Ogg Vorbis stream copied as it is.
struct WaveformOut {
    std::string path; // relative to the text file's folder, '/'-separated, already safe
    std::uint32_t firstPoint = 0;
    std::uint32_t endPoint = 0;
    bool bits24 = false;
    bool compressed = false;
    std::uint32_t sampleRate = 0;
    std::optional<std::size_t> sample; // index into Bank::samples this file holds, if any
    std::uint8_t rootKey = 60;         // for the file's instrument chunk
    std::int8_t fineTune = 0;          // cents
    std::optional<std::pair<std::uint32_t, std::uint32_t>> loop; // relative to firstPoint
};

struct UnusedCounts {
    std::size_t layer = 0, zone = 0, globalZone = 0, globalLayer = 0;
};

struct DecompileResult {
    std::string text;
    std::vector<WaveformOut> waveforms; // what the text refers to, in text order
    UnusedCounts unused;                // counted for the switches that were given
};

// Told every waveform as soon as all are known, before the instruments and
// presets are composed as text, so that their files can be written
// meanwhile. The span is the result's `waveforms`, moved out with it.
using WaveformsKnown = std::function<void(std::span<const WaveformOut>)>;

// `baseName` is the text file's name without folder and extension ("bank"),
// from which the waveform folder's name is derived.
DecompileResult Decompile(const sf2::Bank& bank, const DecompileOptions& options,
                          std::string_view baseName, const WaveformsKnown& known = {});

// The audio file of plain sample `index`'s own points (its path left
// empty): `bits24` deep, at the sample's rate or, where no audio file can
// hold that (0 Hz, or past what libsndfile takes), a stand-in; its root key
// and tuning, and its loop where the loop lies within it.
WaveformOut PlainWaveform(const sf2::Bank& bank, std::size_t index, bool bits24);
// Whether an audio file can hold this rate.
bool FileHoldsRate(std::uint32_t rate);

// ------------------------------------------------------------------ compile

// A text that cannot be compiled: 1-based line number and what is wrong.
class TextError : public std::runtime_error {
  public:
    TextError(std::size_t line, const std::string& what) : std::runtime_error(what), m_line(line) {}
    std::size_t line() const { return m_line; }

  private:
    std::size_t m_line;
};

// One audio file that the text refers to, in the order the text names them.
struct WaveformIn {
    std::string path;                  // as written in the text, relative to the text's folder
    std::size_t line = 0;              // where the text names it, for messages
    std::optional<std::size_t> sample; // the sample header it feeds, if any
    // Only these points of the file [first, end): a sample that shared the
    // points of another and was given a waveform of its own (SplitWaveform).
    std::optional<std::pair<std::uint32_t, std::uint32_t>> range;
};

struct ParsedText {
    // Everything the text says; sample data (smpl, sm24) empty, and sample
    // positions not yet laid out.
    sf2::Bank bank;
    std::vector<WaveformIn> waveforms;
    // Anything else the text side needs to lay out the bank exactly; opaque to
    // the program.
    struct Layout;
    std::shared_ptr<const Layout> layout;
};

// Told the waveforms named so far when the instruments begin (a decompile
// writes every sample first), so that their files can be read meanwhile.
// Any named after that come only with the result, after these.
using WaveformsNamed = std::function<void(std::span<const WaveformIn>)>;

// Throws TextError at the first error.
ParsedText ParseText(std::string_view text, const WaveformsNamed& named = {});

// A bank the program builds rather than reads from a text (an SFZ import)
// gets the layout a text without layout sections would: every sample that a
// waveform feeds takes its points in the waveforms' order, the format's zero
// points after each, and its loop from its header, counted from its first
// point. A sample's errors name its waveform's line. Throws
// std::invalid_argument for a sample that no waveform feeds.
void LayOutAsBuilt(ParsedText& parsed, bool namedSf3);

// What the program asks of a parsed text before it reads the audio.
// The text names the bank .sf3.
bool NamedSf3(const ParsedText& parsed);
// The text's Rate stands for the rate of waveform `waveform`'s file, which
// is then not the sample's (nothing to resample from).
bool RateFromText(const ParsedText& parsed, std::size_t waveform);
// The text's loop of the waveform's sample, relative to its first point,
// when it lies within `points`.
std::optional<std::pair<std::uint32_t, std::uint32_t>>
TextLoop(const ParsedText& parsed, std::size_t waveform, std::uint32_t points);

// A bank needs at least one preset, instrument and sample before the
// terminal records: without them the format calls it unsound and players
// load nothing. A text that lacks any is most likely cut off; the compile
// refuses it (TextError at line 0), though the text side can still carry such
// a bank.
void RequireContents(const ParsedText& parsed);

struct CompileOptions {
    bool info = false;    // -i: every [Info] field but Version goes into the bank
    bool version = false; // -v: [Info] Version becomes the bank's version
    std::string bankName; // INAM without -i: the text file's base name
    // -z: the samples are compressed (their shapes say so), and the data the
    // text keeps before and between samples is left out, as in any SF3 bank.
    bool compress = false;
};

// What laying a bank out needs to know of one waveform: everything but its
// points.
struct WaveformShape {
    std::uint32_t points = 0; // for a compressed stream: its decoded length
    std::uint32_t sampleRate = 0;
    bool bits24 = false;
    // Loop points relative to the first point, when the program changed them
    // (resampling scales them); otherwise the text's own are used.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> loop;
    // An Ogg Vorbis stream that goes into smpl as it is, `bytes` long.
    bool compressed = false;
    std::uint32_t bytes = 0;
    // The file's channels and the one that holds the waveform's points,
    // for the program's reads; a bank's samples are mono.
    std::uint16_t channels = 1;
    std::uint16_t channel = 0;
};

// One stretch of the sample data: a waveform's points (or a compressed
// waveform's bytes), or zeros.
struct DataPiece {
    std::optional<std::size_t> waveform; // index into ParsedText::waveforms; none: zeros
    std::uint32_t points = 0;
    // A compressed waveform's length, or zeros counted in bytes (then
    // `points` is 0): what lies beside compressed data need not fill whole
    // points.
    std::uint32_t bytes = 0;
};

// A bank whose sample data is described rather than held.
struct LaidOutBank {
    sf2::Bank bank;                     // complete but for smpl and sm24, which are empty
    std::vector<DataPiece> pieces;      // the sample data in file order
    std::uint64_t points = 0;           // points in smpl, for sm24
    std::uint64_t smplBytes = 0;        // the size of smpl
    std::vector<std::uint8_t> sm24Tail; // sm24 bytes after the points' low bytes
};

// Places every sample from the waveforms' shapes (one per ParsedText
// waveform) and completes the bank's records. Throws TextError as Assemble.
LaidOutBank LayOut(const ParsedText& parsed, const std::vector<WaveformShape>& shapes,
                   const CompileOptions& options);

// Samples may share points: the text gives the second of two such samples a
// Start and End in place of a File. Those stay right while the sample data
// is laid out as the text has it; a compile that moves it (compressing,
// resampling) must give each such sample the data it shares.
struct SharedPoints {
    std::size_t sample = 0;   // the sample without a file
    std::size_t waveform = 0; // the waveform whose sample's data it lies in
    // Its points within the waveform's (bytes for a stream), and whether
    // they are all of them.
    std::uint32_t first = 0, end = 0;
    bool whole = false;
};
// Every sample without a file (ROM ones aside), from the shapes of the
// files as they are read. Throws TextError for a sample whose data lies in no
// single waveform's.
std::vector<SharedPoints> FindSharedPoints(const ParsedText& parsed,
                                           const std::vector<WaveformShape>& shapes);
// The sample takes the place of the waveform's sample, whatever it becomes
// (the same points, or the same stream); for `whole` shares.
void ShareWaveform(ParsedText& parsed, const SharedPoints& shared);
// The sample gets a waveform of its own: the shared points of the same file
// (WaveformIn::range), to be given the sample's own rate. Returns its index.
std::size_t SplitWaveform(ParsedText& parsed, const SharedPoints& shared);

// Turns points into smpl bytes, handed to a sink in blocks of a reused
// buffer, and keeps the low bytes of 24-bit points for sm24, which follows
// the whole of smpl in the file.
class SampleDataEncoder {
  public:
    // With a `lowSink` the low bytes go there in blocks as they come (and at
    // Flush), rather than staying in lowBytes().
    SampleDataEncoder(bool bits24, sf2::ByteSink smplSink, sf2::ByteSink lowSink = {});

    // Room for 16-bit points written in place: fill a prefix, then Commit it.
    std::span<std::int16_t> Room();
    void Commit(std::size_t points);
    // 16-bit or 24-bit values, sign-extended.
    void Put(std::span<const std::int32_t> points, bool bits24);
    void Zeros(std::uint64_t points);
    // Bytes as they are (a compressed stream), and zero bytes; they may
    // leave smpl off whole points, which plain points then must not follow.
    void PutBytes(std::span<const std::uint8_t> bytes);
    void ZeroBytes(std::uint64_t count);
    // Hands the last block on.
    void Flush();

    std::uint64_t written() const { return m_written; }
    std::uint64_t writtenBytes() const { return 2 * m_written + m_rawBytes; }
    std::vector<std::uint8_t>& lowBytes() { return m_low; }

  private:
    void KeepLow();

    bool m_bits24;
    sf2::ByteSink m_sink;
    sf2::ByteSink m_lowSink;
    std::vector<std::int16_t> m_block;
    std::size_t m_used = 0;
    std::uint64_t m_written = 0;
    std::uint64_t m_rawBytes = 0;
    std::vector<std::uint8_t> m_low;
};

// Writes the points of waveform `index`, `points` of them, into the encoder;
// for a compressed waveform, its bytes through PutBytes.
using WaveformWriter =
    std::function<void(std::size_t index, std::uint32_t points, SampleDataEncoder& encoder)>;

// Where the low bytes of 24-bit points wait between smpl and sm24, which
// follows the whole of smpl: a third of the sample data, too much to hold for
// a large bank, so the program gives a file.
class LowByteStore {
  public:
    virtual ~LowByteStore() = default;
    virtual void Clear() = 0;
    virtual void Append(std::span<const std::uint8_t> bytes) = 0;
    // Hands every byte appended since Clear to `sink`, in order.
    virtual void Replay(const sf2::ByteSink& sink) = 0;
};

// The sample data of a laid-out bank for sf2::WriteBank, made piece by piece:
// zero runs here, waveforms by `waveform`. A waveform that gives other than
// its laid-out number of points stops the write with std::runtime_error.
// Low bytes wait in `store`, or in memory without one. `laid` and `waveform`
// must outlive the result; it may be run more than once.
sf2::SampleData StreamSampleData(const LaidOutBank& laid, WaveformWriter waveform,
                                 std::shared_ptr<LowByteStore> store = nullptr);

} // namespace veldran::text
