#include "cli/console_progress.h"

#include "cli/utf8_path.h"

#ifdef _WIN32
#include <windows.h>

#include <io.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include <mutex>
#include <vector>

namespace veldran::cli {

namespace {

// Whether `fd` is a terminal, and how wide it is (0: not known).
struct Terminal {
    bool is = false;
    std::size_t columns = 0;
};

#ifdef _WIN32
HANDLE HandleOf(int fd)
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

// A console answers GetConsoleMode; the NUL device, which _isatty takes for
// a terminal, does not.
Terminal TerminalOf(int fd)
{
    DWORD mode = 0;
    const HANDLE handle = HandleOf(fd);
    if (handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode))
        return {};
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(handle, &info))
        return {true, 0};
    return {true, static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1)};
}

// Windows text is UTF-16; the converter's UTF-8 crosses over as its file
// names do (utf8_path.h).
std::wstring Utf16(std::string_view utf8)
{
    return PathFromUtf8(utf8).native();
}

// As UTF-16, so that a name such as "Flügel Ω.txt" shows whatever the
// console's code page.
void WriteAll(int fd, const std::string& text)
{
    const std::wstring wide = Utf16(text);
    DWORD written = 0;
    WriteConsoleW(HandleOf(fd), wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
}
#else
Terminal TerminalOf(int fd)
{
    if (!isatty(fd))
        return {};
    winsize size{};
    if (ioctl(fd, TIOCGWINSZ, &size) != 0)
        return {true, 0};
    return {true, size.ws_col};
}

void WriteAll(int fd, const std::string& bytes)
{
    for (std::size_t at = 0; at < bytes.size();) {
        const ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
        if (n <= 0)
            return; // a terminal gone is no reason to stop the work
        at += static_cast<std::size_t>(n);
    }
}
#endif

std::size_t Characters(std::string_view s)
{
    std::size_t n = 0;
    for (const char c : s)
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

// The line is rewritten from the start of the row and padded over what the
// longer line before it left, with no escape sequences: every terminal and
// every Windows console understand a carriage return. It stays a column
// short of the width, since writing the last column wraps on some.
class TerminalLineSink : public ProgressSink {
  public:
    explicit TerminalLineSink(int fd) : m_fd(fd) {}

    void Show(std::string_view line) override
    {
        const std::size_t columns = TerminalOf(m_fd).columns;
        const std::string fitted = FitToColumns(line, columns > 1 ? columns - 1 : 79);
        const std::size_t width = Characters(fitted);
        WriteAll(m_fd, '\r' + fitted + std::string(m_width > width ? m_width - width : 0, ' '));
        m_width = width;
    }

    void Erase() override
    {
        WriteAll(m_fd, '\r' + std::string(m_width, ' ') + '\r');
        m_width = 0;
    }

  private:
    int m_fd;
    std::size_t m_width = 0; // of the line shown
};

#ifdef _WIN32
// The title to put back, reachable from the Ctrl-C handler, which Windows
// calls on a thread of its own.
std::mutex g_titleMutex;
std::wstring g_originalTitle;
bool g_titleChanged = false;

void RestoreTitle()
{
    const std::lock_guard lock(g_titleMutex);
    if (g_titleChanged)
        SetConsoleTitleW(g_originalTitle.c_str());
    g_titleChanged = false;
}

BOOL WINAPI RestoreTitleOnBreak(DWORD)
{
    RestoreTitle();
    return FALSE; // and on to the default handler, which ends the program
}

class ConsoleTitleSink : public ProgressSink {
  public:
    explicit ConsoleTitleSink(std::wstring original)
    {
        const std::lock_guard lock(g_titleMutex);
        g_originalTitle = std::move(original);
        SetConsoleCtrlHandler(RestoreTitleOnBreak, TRUE);
    }
    ~ConsoleTitleSink() override
    {
        RestoreTitle();
        SetConsoleCtrlHandler(RestoreTitleOnBreak, FALSE);
    }

    void Show(std::string_view line) override
    {
        const std::lock_guard lock(g_titleMutex);
        SetConsoleTitleW(Utf16(line).c_str());
        g_titleChanged = true;
    }

    void Erase() override { RestoreTitle(); }
};
#endif

class BothSinks : public ProgressSink {
  public:
    BothSinks(std::unique_ptr<ProgressSink> a, std::unique_ptr<ProgressSink> b)
        : m_a(std::move(a)), m_b(std::move(b))
    {
    }
    void Show(std::string_view line) override
    {
        m_a->Show(line);
        m_b->Show(line);
    }
    void Erase() override
    {
        m_a->Erase();
        m_b->Erase();
    }

  private:
    std::unique_ptr<ProgressSink> m_a, m_b;
};

} // namespace

std::string FitToColumns(std::string_view line, std::size_t columns)
{
    if (Characters(line) <= columns)
        return std::string(line);
    const std::size_t keep = columns > 3 ? columns - 3 : 0;
    std::size_t at = 0;
    for (std::size_t n = 0; at < line.size(); ++at) {
        if ((static_cast<unsigned char>(line[at]) & 0xC0) != 0x80 && n++ == keep)
            break;
    }
    return std::string(line.substr(0, at)) + std::string("...").substr(0, columns - keep);
}

std::unique_ptr<ProgressSink> TerminalLine(int fd)
{
    if (!TerminalOf(fd).is)
        return nullptr;
    return std::make_unique<TerminalLineSink>(fd);
}

std::unique_ptr<ProgressSink> ConsoleTitle()
{
#ifdef _WIN32
    // A console of its own: the program is the only process attached.
    DWORD processes[2];
    if (!GetConsoleWindow() || GetConsoleProcessList(processes, 2) != 1)
        return nullptr;
    std::vector<wchar_t> title(1024);
    const DWORD length = GetConsoleTitleW(title.data(), static_cast<DWORD>(title.size()));
    return std::make_unique<ConsoleTitleSink>(std::wstring(title.data(), length));
#else
    return nullptr;
#endif
}

std::unique_ptr<ProgressSink> ConsoleProgress()
{
    auto line = TerminalLine(2);
    auto title = ConsoleTitle();
    if (line && title)
        return std::make_unique<BothSinks>(std::move(line), std::move(title));
    return line ? std::move(line) : std::move(title);
}

} // namespace veldran::cli
