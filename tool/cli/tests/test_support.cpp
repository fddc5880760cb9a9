/*
 * Gives the converter's tests their fixtures: a temporary folder that removes itself, whole-file
 * reads and writes, and ways to run a program and collect its exit code and both output streams.
 * RunProgram either starts a real process or calls Run in this process with string streams. A real
 * process is started with CreateProcessW on Windows or with fork and execv elsewhere. Its streams
 * go to files in a separate TempFolder, which are read back once it ends. For comparisons with
 * FluidSynth, the file builds a one-track MIDI file that walks through the bank's presets, renders
 * it, reads the float frames back and scores them with SnrDb. The remaining helpers wrap the
 * converter's own waveform, audio and Vorbis routines, so that a test gets their output as one
 * byte vector or one list of points.
 */
#include "test_support.h"

#include "cli/audio.h"
#include "cli/program.h"
#include "sf2/codec.h"
#include "sf2/testkit.h"

#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <sstream>
#include <stdexcept>

#ifdef _WIN32
#include <random>

#include <windows.h>
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace veldran::cli::test {

namespace fs = std::filesystem;

TempFolder::TempFolder()
{
#ifdef _WIN32
    // Windows has no mkdtemp, so random names are tried until create_directory makes a new folder.
    // It returns false when the name already exists, and up to 100 names are drawn before giving
    // up.
    std::random_device random;
    for (int attempt = 0; attempt < 100 && m_path.empty(); ++attempt) {
        const fs::path candidate =
            fs::temp_directory_path() / ("veldran-tool-" + std::to_string(random()));
        if (fs::create_directory(candidate))
            m_path = candidate;
    }
    if (m_path.empty())
        throw std::runtime_error("cannot create a temporary folder");
#else
    // mkdtemp replaces the six X's in place with a unique suffix and creates the folder, which is
    // why it needs the writable copy in `pattern`.
    std::string pattern = (fs::temp_directory_path() / "veldran-tool-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary folder");
    m_path = pattern;
#endif
}

TempFolder::~TempFolder()
{
    // Every call below takes this error_code, so that nothing thrown can escape the destructor.
    std::error_code ec;
    // A test may have taken away permissions; give them back first.
    for (auto it = fs::recursive_directory_iterator(m_path, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    // Permissions are added to each folder before the iterator descends into it, so even folders a
    // test locked are reached and made writable before remove_all runs.
    fs::remove_all(m_path, ec);
}

void WriteFile(const fs::path& path, const std::string& content)
{
    // The stream state is checked after the write. A file that could not be opened fails here too,
    // because the insertion into a failed stream does nothing and leaves it failed.
    std::ofstream f(path, std::ios::binary);
    f << content;
    if (!f)
        throw std::runtime_error("cannot write " + Utf8(path));
}

void WriteFile(const fs::path& path, const std::vector<std::uint8_t>& content)
{
    // The bytes go through unchanged; the binary mode of the string overload keeps them from any
    // newline translation.
    WriteFile(path, std::string(content.begin(), content.end()));
}

std::vector<std::uint8_t> ReadBytes(const fs::path& path)
{
    std::ifstream f(path, std::ios::binary);
    if (!f)
        throw std::runtime_error("cannot read " + Utf8(path));
    // istreambuf_iterator reads every byte unformatted, whitespace included, up to end of file.
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

std::string ReadText(const fs::path& path)
{
    // The text is returned byte for byte, with no encoding or line-ending conversion; the Windows
    // RunProgram strips CR on its own.
    const auto bytes = ReadBytes(path);
    return {bytes.begin(), bytes.end()};
}

void WriteBankFile(const fs::path& path, const sf2::Bank& bank)
{
    WriteFile(path, sf2::testkit::WriteBank(bank));
}

void ReplaceContents(const fs::path& folder, const fs::path& source)
{
    // The folder itself is kept; only its entries are removed and then replaced. These overloads
    // throw on failure, so a test stops at the first entry that cannot be removed or copied.
    for (const auto& entry : fs::directory_iterator(folder))
        fs::remove_all(entry.path());
    for (const auto& entry : fs::directory_iterator(source))
        fs::copy(entry.path(), folder / entry.path().filename(), fs::copy_options::recursive);
}

std::vector<std::string> ListFiles(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (!entry.is_directory()) {
            // generic_u8string uses '/' on every platform and yields UTF-8 bytes, so names compare
            // equal everywhere. The sort below makes the list independent of directory order.
            const std::u8string name = fs::relative(entry.path(), folder).generic_u8string();
            names.emplace_back(name.begin(), name.end());
        }
    std::sort(names.begin(), names.end());
    return names;
}

#ifdef _WIN32

namespace {

// One argument as the C runtime's parser reads it back: in double quotes,
// with the backslashes before a quote (or before the closing one) doubled.
std::wstring QuoteArgument(const std::wstring& arg)
{
    // Backslashes are only counted until the next character decides what they mean. Before a quote
    // they are doubled, and one more backslash escapes the quote; before anything else they stay
    // as they were. For example, a\"b becomes "a\\\"b".
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(2 * backslashes, L'\\');
    return quoted + L'"';
}

HANDLE CreateCapture(const fs::path& path)
{
    // bInheritHandle is TRUE so that CreateProcessW, called with inheritance on, can hand the
    // handle to the child. CREATE_ALWAYS truncates any earlier capture, and FILE_SHARE_READ lets
    // the file be read while it is open.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

} // namespace

// The arguments are UTF-8, as the converter takes them; they go to the
// program as UTF-16, as the Windows shell passes them.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const fs::path& folder)
{
    // The captures live in their own temporary folder rather than in `folder`, so they never
    // appear among the files the program leaves there. The folder goes away when this returns,
    // after both files are read.
    TempFolder capture;
    const fs::path outPath = capture / "out";
    const fs::path errPath = capture / "err";

    // make_preferred turns '/' into '\' and the full path is passed as the application name, so no
    // search path is used. The same path is quoted again as the first word of the command line,
    // which programs read as argv[0].
    const fs::path programPath = PathFromUtf8(program).make_preferred();
    std::wstring commandLine = QuoteArgument(programPath.wstring());
    for (const auto& arg : args)
        commandLine += L' ' + QuoteArgument(PathFromUtf8(arg).wstring());

    HANDLE out = CreateCapture(outPath);
    HANDLE err = CreateCapture(errPath);
    if (out == INVALID_HANDLE_VALUE || err == INVALID_HANDLE_VALUE)
        throw std::runtime_error("cannot create the files that capture the output");
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    // The child gets no standard input.
    startup.hStdInput = INVALID_HANDLE_VALUE;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    // CreateProcessW needs a mutable command-line buffer. TRUE lets the child inherit the two
    // capture handles, and `folder` becomes its working directory.
    const BOOL started =
        CreateProcessW(programPath.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                       CREATE_NO_WINDOW, nullptr, folder.c_str(), &startup, &process);
    // The parent's copies are closed at once, whether or not the start succeeded, so the child
    // holds the only ones and nothing leaks when the start fails.
    CloseHandle(out);
    CloseHandle(err);
    if (!started)
        throw std::runtime_error("cannot start " + program + " (error " +
                                 std::to_string(GetLastError()) + ")");
    // Waits without a time limit for the process to end, before its exit code and captures are
    // read.
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exitCode = 0;
    GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);

    // A Windows program ends its lines with CRLF in its standard streams'
    // text mode; the tests compare lines.
    const auto lines = [](std::string text) {
        // Each CRLF loses its CR while `at` stays on the LF, so "a\r\nb\r\n" becomes "a\nb\n"; a
        // lone CR is kept.
        std::string::size_type at = 0;
        while ((at = text.find("\r\n", at)) != std::string::npos)
            text.erase(at, 1);
        return text;
    };
    RunResult result;
    result.exitCode = static_cast<int>(exitCode);
    result.out = lines(ReadText(outPath));
    result.err = lines(ReadText(errPath));
    return result;
}

#else

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const fs::path& folder)
{
    TempFolder capture;
    const std::string outPath = (capture / "out").string();
    const std::string errPath = (capture / "err").string();

    std::vector<std::string> argvStrings{program};
    argvStrings.insert(argvStrings.end(), args.begin(), args.end());
    // The argument vector is built before fork, since the child may make only async-signal-safe
    // calls. argv[0] is the program path, and the array ends with the null that execv requires.
    // The pointers point into argvStrings.
    std::vector<char*> argv;
    for (auto& s : argvStrings)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Only async-signal-safe calls from here on.
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // A failed open, redirect or chdir ends the child with 127 before execv, and so does a
        // failed execv. _exit skips the atexit handlers and the stream buffers copied from the
        // parent.
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
            chdir(folder.c_str()) != 0)
            _exit(127);
        // execv does not search PATH, so `program` must be a path to the file.
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    // waitpid is called again until it reports the child, for instance after a signal interrupts
    // it.
    while (waitpid(pid, &status, 0) < 0) {
    }
    RunResult result;
    // A death by signal is reported as 128 plus the signal number, as shells do: SIGKILL (9) gives
    // 137.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // Unlike the Windows path, no line endings are changed here.
    result.out = ReadText(outPath);
    result.err = ReadText(errPath);
    return result;
}

#endif

RunResult RunProgram(const std::vector<std::string>& args)
{
    // Run writes to these streams instead of the console, and its return value is the exit code
    // that main would give.
    std::ostringstream out, err;
    const int code = Run(args, out, err);
    return {code, out.str(), err.str()};
}

RunResult RunConverter(const std::vector<std::string>& args, const fs::path& folder)
{
    // Runs the program at the path VELDRAN_EXE names.
    return RunProgram(VELDRAN_EXE, args, folder);
}

namespace {

// Writes a MIDI variable-length quantity: seven bits per byte, most significant group first, with
// the high bit set on every byte but the last. For example, 96 is the single byte 0x60, and 200
// splits into 1 and 72 and is written 0x81 0x48. Five slots hold any 32-bit value.
void PutVariableLength(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    std::uint8_t bytes[5];
    int n = 0;
    do {
        bytes[n++] = static_cast<std::uint8_t>(value & 0x7F);
        value >>= 7;
    } while (value);
    while (n-- > 0)
        out.push_back(static_cast<std::uint8_t>(bytes[n] | (n ? 0x80 : 0)));
}

} // namespace

std::vector<std::uint8_t> PresetTourMidi(const sf2::Bank& bank)
{
    constexpr std::uint32_t kNoteTicks = 96; // 50 ms at 960 ticks a quarter, 120 bpm
    const std::uint8_t keys[] = {28, 40, 52, 64, 76, 88, 100};
    // The three velocities are cycled over the seven keys: 127, 40, 90, 127, and so on.
    const std::uint8_t velocities[] = {127, 40, 90};

    std::vector<std::uint8_t> track;
    std::uint32_t delta = 0;
    // Each event is written after the delta time that precedes it, then delta goes back to 0. An
    // event emitted without setting delta therefore follows the previous one at once.
    const auto event = [&](std::initializer_list<std::uint8_t> bytes) {
        PutVariableLength(track, delta);
        track.insert(track.end(), bytes);
        delta = 0;
    };
    // `p + 1 < size` leaves out the last preset record, the terminal one, and runs no times for an
    // empty list.
    for (std::size_t p = 0; p + 1 < bank.presets.size(); ++p) {
        const auto& preset = bank.presets[p];
        // Bank 128 plays on channel 10 (index 9), the General MIDI percussion channel, with no
        // bank select. Other banks play on channel 1 (index 0), with controller 0 (bank select)
        // set to the bank number, which must fit in seven bits.
        const bool drums = preset.bank == 128;
        if (preset.bank > 128 || preset.preset > 127)
            continue; // MIDI cannot select it
        const std::uint8_t channel = drums ? 9 : 0;
        if (!drums)
            event({static_cast<std::uint8_t>(0xB0 | channel), 0,
                   static_cast<std::uint8_t>(preset.bank)});
        event(
            {static_cast<std::uint8_t>(0xC0 | channel), static_cast<std::uint8_t>(preset.preset)});
        for (std::size_t k = 0; k < std::size(keys); ++k) {
            // Drum presets get keys 35, 39, and so on up to 59 (35 + 4k for k from 0 to 6) instead
            // of the melodic spread.
            const std::uint8_t key = drums ? static_cast<std::uint8_t>(35 + 4 * k) : keys[k];
            event({static_cast<std::uint8_t>(0x90 | channel), key,
                   velocities[k % std::size(velocities)]});
            // Each note-off (release velocity 64) comes kNoteTicks after its note-on, and the next
            // note-on follows it at once.
            delta = kNoteTicks;
            event({static_cast<std::uint8_t>(0x80 | channel), key, 64});
        }
        // After another kNoteTicks, controller 120 on the same channel cuts any release tail
        // before the next preset starts.
        delta = kNoteTicks;
        event({static_cast<std::uint8_t>(0xB0 | channel), 120, 0}); // all sound off
    }
    // The end-of-track meta event closes the track kNoteTicks after the last preset.
    delta = kNoteTicks;
    event({0xFF, 0x2F, 0x00});

    // Header: chunk length 6, format 0, one track, and division 0x03C0, which is 960 ticks a
    // quarter note; then the tag of the track chunk.
    std::vector<std::uint8_t> file{'M', 'T', 'h', 'd',  0,    0,   0,   6,   0,
                                   0,   0,   1,   0x03, 0xC0, 'M', 'T', 'r', 'k'};
    // The track length is written big-endian, most significant byte first.
    const auto size = static_cast<std::uint32_t>(track.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        file.push_back(static_cast<std::uint8_t>(size >> shift));
    file.insert(file.end(), track.begin(), track.end());
    return file;
}

RunResult RenderWithFluidSynth(const fs::path& bank, const fs::path& midi, const fs::path& wav)
{
    // FluidSynth runs in the WAV's folder, at 44100 Hz, with gain 1 and a single CPU core. -n and
    // -i keep it from opening a MIDI driver or a shell, and -q quiets its banner.
    return RunProgram("/usr/bin/fluidsynth",
                      {"-ni", "-q", "-g", "1", "-R", "0", "-C", "0", "-r", "44100", "-O", "float",
                       "-o", "synth.cpu-cores=1", "-F", wav.string(), bank.string(), midi.string()},
                      wav.parent_path());
}

std::vector<float> ReadRendering(const fs::path& wav)
{
    SF_INFO info{};
    SNDFILE* f = sf_open(wav.string().c_str(), SFM_READ, &info);
    // When the file cannot be opened, the result is an empty vector rather than an exception.
    if (!f)
        return {};
    // The buffer is sized for every interleaved sample; if fewer frames are read, the rest stay
    // zero.
    std::vector<float> data(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_float(f, data.data(), info.frames);
    sf_close(f);
    return data;
}

double SnrDb(const std::vector<float>& reference, const std::vector<float>& test)
{
    double signal = 0, noise = 0;
    // The sum runs over the reference only. Where the test is shorter, its missing samples count
    // as zero, and extra test samples are ignored. For example, noise with one hundredth of the
    // signal's energy gives 10 * log10(100) = 20 dB.
    for (std::size_t i = 0; i < reference.size(); ++i) {
        const double d = reference[i] - (i < test.size() ? test[i] : 0.0f);
        signal += double(reference[i]) * reference[i];
        noise += d * d;
    }
    // No noise at all, which includes an empty reference, gives positive infinity. A silent
    // reference with any noise gives negative infinity.
    return noise == 0 ? std::numeric_limits<double>::infinity() : 10 * std::log10(signal / noise);
}

std::vector<std::uint8_t> EncodeWaveform(const sf2::Bank& bank, const text::WaveformOut& waveform)
{
    // The plan is made first and passed to WriteWaveform, whose pieces arrive through the callback
    // in order and are appended. `buffer` is only passed through, and its contents are discarded.
    const WaveformFile plan = PlanWaveform(bank, waveform);
    std::vector<std::uint8_t> file, buffer;
    WriteWaveform(
        bank, waveform, plan,
        [&file](std::span<const std::uint8_t> piece) {
            file.insert(file.end(), piece.begin(), piece.end());
        },
        buffer);
    return file;
}

text::testing::Audio LoadAudio(const fs::path& path)
{
    // The shape from ProbeAudio supplies the rate and depth and is handed back to
    // StreamAudioPoints, whose pieces are appended in order.
    const text::WaveformShape shape = ProbeAudio(path);
    text::testing::Audio audio;
    audio.sampleRate = shape.sampleRate;
    audio.bits24 = shape.bits24;
    StreamAudioPoints(path, shape, [&audio](std::span<const std::int32_t> piece) {
        audio.points.insert(audio.points.end(), piece.begin(), piece.end());
    });
    return audio;
}

std::vector<std::uint8_t> EncodeVorbis(const text::testing::Audio& audio, int quality)
{
    std::vector<std::uint8_t> stream;
    // The source callback gives every point to the sink in one call, and the encoder's output
    // bytes are appended as they come.
    cli::EncodeVorbis(
        audio.sampleRate, audio.bits24, quality,
        [&audio](const PointSink& sink) { sink(audio.points); },
        [&stream](std::span<const std::uint8_t> bytes) {
            stream.insert(stream.end(), bytes.begin(), bytes.end());
        });
    return stream;
}

InstrumentInfo ReadInstrumentInfo(const fs::path& path)
{
    SF_INFO info{};
    SNDFILE* f = sf_open(path.string().c_str(), SFM_READ, &info);
    // Unlike ReadRendering, a file that cannot be opened is an error here.
    if (!f)
        throw std::runtime_error("cannot read " + path.string());
    InstrumentInfo result;
    SF_INSTRUMENT instrument{};
    // SFC_GET_INSTRUMENT returns SF_TRUE only when the file carries instrument data; otherwise
    // every field keeps its default and rootKey stays -1. Only the first loop is read.
    if (sf_command(f, SFC_GET_INSTRUMENT, &instrument, sizeof instrument) == SF_TRUE) {
        result.rootKey = instrument.basenote;
        result.detune = instrument.detune;
        if (instrument.loop_count > 0) {
            result.hasLoop = true;
            result.loopStart = instrument.loops[0].start;
            result.loopEnd = instrument.loops[0].end;
        }
    }
    sf_close(f);
    return result;
}

std::string FluidSynthComplaints(const RunResult& run)
{
    std::string complaints;
    std::size_t start = 0;
    // Lines are split on '\n'. A last line without one is still examined, and is given a '\n' when
    // kept. The match on warn, error or fail ignores case, but the line is kept as written, so
    // "Error:" is found.
    while (start < run.err.size()) {
        std::size_t end = run.err.find('\n', start);
        if (end == std::string::npos)
            end = run.err.size();
        std::string line = run.err.substr(start, end - start);
        std::string lower = line;
        // The cast to unsigned char keeps tolower defined for bytes above 127.
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (lower.find("warn") != std::string::npos || lower.find("error") != std::string::npos ||
            lower.find("fail") != std::string::npos)
            complaints += line + '\n';
        start = end + 1;
    }
    return complaints;
}

} // namespace veldran::cli::test
