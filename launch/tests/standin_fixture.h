#pragma once

// Test helper around the stand-in converter, for any test that starts the
// converter and wants to see what it received. Header-only and free of any
// test framework so that both GoogleTest and QtTest suites can use it.
//
// A Fixture creates a private temporary folder holding the stand-in as
// `veldran.exe`, puts that folder first on PATH and points the stand-in's
// record directory into it; its destructor restores the environment and
// removes the folder. The link target `veldran_standin_fixture` supplies
// VELDRAN_STANDIN_PATH.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <stdlib.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#ifndef VELDRAN_STANDIN_PATH
#error "link veldran_standin_fixture, which defines VELDRAN_STANDIN_PATH"
#endif

namespace veldran::standin {

// What one run of the stand-in received. Arguments containing a line break
// cannot be told apart from two arguments; no test here needs them.
struct Record {
    long pid = 0;
    std::string cwd;
    std::string line;              // Windows: the command line as it arrived
    std::string exe;               // Windows: the stand-in's own executable
    std::string show;              // Windows: the window state asked for, or "none"
    std::vector<std::string> args; // argv[1..]
    std::filesystem::file_time_type written;
};

// The environment, changed so that processes started later inherit it.
inline std::optional<std::string> GetEnv(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

inline void SetEnv(const char* name, const std::optional<std::string>& value)
{
#ifdef _WIN32
    // An empty value removes the variable, here and in the system's copy that
    // new processes inherit.
    ::_putenv_s(name, value ? value->c_str() : "");
#else
    if (value) {
        ::setenv(name, value->c_str(), 1);
    } else {
        ::unsetenv(name);
    }
#endif
}

#ifdef _WIN32
inline constexpr char PathSeparator = ';';
#else
inline constexpr char PathSeparator = ':';
#endif

// Made absolute on first use, which is before any test changes the current
// directory (on Windows a path from the build may lack its drive).
inline std::filesystem::path StandinPath()
{
    static const std::filesystem::path path = std::filesystem::absolute(VELDRAN_STANDIN_PATH);
    return path;
}

// Reads one record file; nullopt when it is not a well-formed record.
inline std::optional<Record> ReadRecord(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::string line;
    if (!in || !std::getline(in, line) || line.rfind("cwd=", 0) != 0) {
        return std::nullopt;
    }
    Record record;
    record.cwd = line.substr(4);
    while (std::getline(in, line)) {
        if (line.rfind("arg=", 0) == 0) {
            record.args.push_back(line.substr(4));
        } else if (line.rfind("line=", 0) == 0) {
            record.line = line.substr(5);
        } else if (line.rfind("exe=", 0) == 0) {
            record.exe = line.substr(4);
        } else if (line.rfind("show=", 0) == 0) {
            record.show = line.substr(5);
        } else {
            return std::nullopt;
        }
    }
    try {
        record.pid = std::stol(file.stem().string());
    } catch (const std::exception&) {
        return std::nullopt;
    }
    std::error_code ec;
    record.written = std::filesystem::last_write_time(file, ec);
    return record;
}

// Whole records present in `dir`, oldest first.
inline std::vector<Record> ReadRecords(const std::filesystem::path& dir)
{
    std::vector<Record> records;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        const auto& path = entry.path();
        // Names starting with a dot are records still being written.
        if (path.extension() != ".txt" || path.filename().string().front() == '.') {
            continue;
        }
        if (auto record = ReadRecord(path)) {
            records.push_back(std::move(*record));
        }
    }
    std::sort(records.begin(), records.end(), [](const Record& a, const Record& b) {
        return a.written != b.written ? a.written < b.written : a.pid < b.pid;
    });
    return records;
}

class Fixture {
  public:
    // `sleepMs` > 0 keeps every stand-in started under this fixture alive that
    // long after it has recorded.
    explicit Fixture(int sleepMs = 0);
    ~Fixture();
    Fixture(const Fixture&) = delete;
    Fixture& operator=(const Fixture&) = delete;

    const std::filesystem::path& root() const { return m_root; }
    // Holds veldran.exe; first on PATH.
    const std::filesystem::path& binDir() const { return m_binDir; }
    const std::filesystem::path& recordDir() const { return m_recordDir; }

    void setSleepMs(int sleepMs) const;

    // The records present now.
    std::vector<Record> records() const { return ReadRecords(m_recordDir); }
    // Polls until at least `count` records are present or `timeout` has
    // passed, and returns what is there (the caller checks the size).
    std::vector<Record>
    waitForRecords(std::size_t count,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  private:
    static std::filesystem::path makeTemporaryFolder();

    std::filesystem::path m_root;
    std::filesystem::path m_binDir;
    std::filesystem::path m_recordDir;
    std::optional<std::string> m_oldPath;
    std::optional<std::string> m_oldRecord;
    std::optional<std::string> m_oldSleep;
};

inline Fixture::Fixture(int sleepMs)
{
    namespace fs = std::filesystem;
    m_root = makeTemporaryFolder();
    m_binDir = m_root / "bin";
    m_recordDir = m_root / "records";
    fs::create_directory(m_binDir);
    fs::create_directory(m_recordDir);
    const fs::path exe = m_binDir / "veldran.exe";
    fs::copy_file(StandinPath(), exe);
    fs::permissions(exe, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);

    m_oldPath = GetEnv("PATH");
    m_oldRecord = GetEnv("VELDRAN_STANDIN_RECORD");
    m_oldSleep = GetEnv("VELDRAN_STANDIN_SLEEP_MS");
    SetEnv("PATH", m_binDir.string() + (m_oldPath ? PathSeparator + *m_oldPath : std::string()));
    SetEnv("VELDRAN_STANDIN_RECORD", m_recordDir.string());
    setSleepMs(sleepMs);
}

inline Fixture::~Fixture()
{
    SetEnv("PATH", m_oldPath);
    SetEnv("VELDRAN_STANDIN_RECORD", m_oldRecord);
    SetEnv("VELDRAN_STANDIN_SLEEP_MS", m_oldSleep);
    std::error_code ec;
    std::filesystem::remove_all(m_root, ec);
}

inline void Fixture::setSleepMs(int sleepMs) const
{
    SetEnv("VELDRAN_STANDIN_SLEEP_MS",
           sleepMs > 0 ? std::optional<std::string>(std::to_string(sleepMs)) : std::nullopt);
}

inline std::vector<Record> Fixture::waitForRecords(std::size_t count,
                                                   std::chrono::milliseconds timeout) const
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto found = records();
        if (found.size() >= count || std::chrono::steady_clock::now() >= deadline) {
            return found;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// A new folder that only this user may enter, under a name nobody else holds.
inline std::filesystem::path Fixture::makeTemporaryFolder()
{
    namespace fs = std::filesystem;
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path folder = fs::temp_directory_path() /
                                ("veldran-standin-" + std::to_string(random() % 1000000007));
#ifdef _WIN32
        std::error_code ec;
        if (fs::create_directory(folder, ec)) {
            return folder;
        }
#else
        if (::mkdir(folder.c_str(), 0700) == 0) {
            return folder;
        }
#endif
    }
    throw std::runtime_error("cannot create a temporary folder for the stand-in");
}

} // namespace veldran::standin
