// The native Form1 and AboutForm: made for real, driven through their own
// messages, with a recording stand-in in place of the converter. What is
// checked is the window's rendering and wiring; the behaviour's rules are
// tested in ui/forms/tests.
#include "catalogue.h"
#include "forms.h"
#include "launch_test_support.h"
#include "mode_rules.h"
#include "shell_windows.h"
#include "utf16.h"

#include <gtest/gtest.h>

#include <commctrl.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace veldran;
using namespace veldran::win32;
using veldran::launch_test::ScopedCurrentDirectory;
using F = forms::Form1Control;
using forms::AboutControl;
using forms::Index;

// Handles every message that arrives until `done` holds or `timeout` has
// passed; remembers a WM_QUIT, which ends the program's loop.
struct Pump {
    bool quit = false;

    // Drains the whole queue before each check of `done`, so a condition that depends on posted or
    // sent messages sees them handled. Between checks it sleeps until input arrives or 5 ms pass.
    // It returns true as soon as `done` holds and false once the deadline passes with it still
    // false. `done` is checked at least once even when the timeout is zero.
    bool until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 3s)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            MSG message;
            while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
                // WM_QUIT is recorded and dropped instead of ending the loop, so the pump keeps
                // going until its own condition or deadline; `quit` stays set until the Pump is
                // replaced.
                if (message.message == WM_QUIT) {
                    quit = true;
                    continue;
                }
                ::TranslateMessage(&message);
                ::DispatchMessageW(&message);
            }
            // Checked after the drain and before the deadline test, so a condition met on the last
            // pass still counts as success.
            if (done())
                return true;
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
        }
    }
    // Pumps for the whole `duration`, because the condition never holds; it lets timers and posted
    // messages run for a fixed time.
    void For(std::chrono::milliseconds duration)
    {
        until([] { return false; }, duration);
    }
};

// Looks a control up by its table index through ControlId, the same id the window uses in
// OnCommand to turn WM_COMMAND back into a Form1Control.
HWND Item(HWND window, std::size_t index)
{
    return ::GetDlgItem(window, ControlId(index));
}

std::string Text(HWND control)
{
    // Sized to the reported length plus the terminator, then shrunk to the count GetWindowTextW
    // copied, so the result has no trailing null.
    std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(control)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        ::GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
    return ToUtf8(text);
}

std::wstring ClassOf(HWND window)
{
    // Class names longer than 63 characters would be cut; every name compared in this file is
    // shorter.
    wchar_t name[64] = {};
    ::GetClassNameW(window, name, 64);
    return name;
}

// A control's place in its window's client area.
RECT ClientRectOf(HWND control)
{
    RECT rect;
    ::GetWindowRect(control, &rect);
    ::MapWindowPoints(nullptr, ::GetParent(control), reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

std::vector<HWND> AboutWindows()
{
    // Finds About windows by class name among this thread's top-level windows, apart from the
    // shell's own record of the open one, so a second window would show up here.
    std::vector<HWND> found;
    ::EnumThreadWindows(
        ::GetCurrentThreadId(),
        [](HWND window, LPARAM list) {
            if (ClassOf(window) == L"VeldranAboutForm")
                reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

// The About window open now, or null; there is at most one.
HWND CurrentAbout()
{
    const std::vector<HWND> windows = AboutWindows();
    return windows.empty() ? nullptr : windows.front();
}

// Whether `window` stands in the middle of its monitor's work area, to the
// pixel that halving may lose.
void ExpectCentred(HWND window)
{
    // Compares doubled centres (left + right) rather than halved ones, so no rounding enters. For
    // example, a work area of 0..1920 and a window at 600..1321 give 1921 against 1920, which is
    // within the tolerance of 1.
    RECT rect;
    ::GetWindowRect(window, &rect);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    ::GetMonitorInfoW(::MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &monitor);
    const RECT& area = monitor.rcWork;
    EXPECT_LE(std::abs((rect.left + rect.right) - (area.left + area.right)), 1);
    EXPECT_LE(std::abs((rect.top + rect.bottom) - (area.top + area.bottom)), 1);
}

class NativeShell : public testing::Test {
  protected:
    // Runs once for the suite, before any test creates a window, as InitialiseControls asks.
    static void SetUpTestSuite() { InitialiseControls(); }

    void SetUp() override
    {
        // The work directory is built on the canonical root, so later comparisons with
        // fs::current_path() see the same spelling of the path.
        m_work = fs::canonical(m_standin.root()) / "work";
        fs::create_directory(m_work);
        // Each test runs in `work` as the current directory, which the launcher hands to the tool
        // it starts; resetting the optional in TearDown restores the previous directory.
        m_cwd.emplace(m_work);
        m_form = CreateForm1(SW_SHOWNORMAL);
        ASSERT_NE(m_form, nullptr);
    }

    void TearDown() override
    {
        // About windows are owned by a hidden window and not by Form1, so destroying Form1 would
        // not take them along; they are destroyed one by one first.
        for (HWND about : AboutWindows())
            ::DestroyWindow(about);
        // A test may already have closed Form1 itself.
        if (::IsWindow(m_form))
            ::DestroyWindow(m_form);
        // The WM_QUIT of the last window goes here, not to the next test.
        m_pump.For(20ms);
        // The directory is restored only after the windows are gone and the queue has drained.
        m_cwd.reset();
    }

    HWND item(F id) const { return Item(m_form, Index(id)); }
    // BM_CLICK presses and releases the button, so Form1 gets the same WM_COMMAND with BN_CLICKED
    // that a mouse click gives, and auto boxes and radios toggle.
    void click(F id) const { ::SendMessageW(item(id), BM_CLICK, 0, 0); }
    void setText(F id, const std::string& text) const
    {
        ::SendMessageW(item(id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(Wide(text).c_str()));
    }
    bool checked(F id) const { return ::SendMessageW(item(id), BM_GETCHECK, 0, 0) == BST_CHECKED; }
    // Waits for Timer1 to have applied the mode `mode`.
    void tick(Mode mode)
    {
        ASSERT_TRUE(m_pump.until([&] {
            return (::IsWindowEnabled(item(F::DecompileBox)) != FALSE) == (mode == Mode::Decompile);
        })) << "Timer1 did not apply the mode";
        // The extra ticks let a mode that was applied once be applied again, so the checks see a
        // steady state.
        m_pump.For(30ms); // and a few ticks more
    }
    // Presses Run and returns what the one stand-in it started received.
    standin::Record run()
    {
        // Counting the records first lets the wait ask for exactly one more, so each run() expects
        // one start per click.
        const std::size_t before = m_standin.records().size();
        click(F::Command1);
        const auto records = m_standin.waitForRecords(before + 1);
        EXPECT_EQ(records.size(), before + 1) << "Run started no tool";
        // With no record, a default Record is returned, so the caller's checks fail instead of
        // reading out of range.
        return records.empty() ? standin::Record{} : records.back();
    }

    standin::Fixture m_standin;
    fs::path m_work;
    std::optional<ScopedCurrentDirectory> m_cwd;
    Pump m_pump;
    HWND m_form = nullptr;
};

TEST_F(NativeShell, StartsAsTheTableSays)
{
    const forms::Form& form = forms::Form1();
    EXPECT_EQ(Text(m_form), "VELDRAN Windows Shell v1.0");
    for (std::size_t i = 0; i < form.controls.size(); ++i) {
        const forms::Control& spec = form.controls[i];
        SCOPED_TRACE(std::string(spec.name));
        HWND control = Item(m_form, i);
        ASSERT_NE(control, nullptr);
        // Every control is a sibling on the window, frames included.
        EXPECT_EQ(::GetParent(control), m_form);
        // Checked before any Timer1 tick has run, so no mode rule has disabled anything yet.
        EXPECT_TRUE(::IsWindowEnabled(control)) << "before the first tick";
        const LONG style = static_cast<LONG>(::GetWindowLongPtrW(control, GWL_STYLE));
        switch (spec.kind) {
        case forms::Kind::Frame:
            EXPECT_EQ(ClassOf(control), L"Button");
            EXPECT_EQ(style & BS_TYPEMASK, BS_GROUPBOX);
            break;
        case forms::Kind::Radio:
            EXPECT_EQ(style & BS_TYPEMASK, BS_AUTORADIOBUTTON);
            // Of the radios, only Option1 starts checked.
            EXPECT_EQ(checked(F(i)), F(i) == F::Option1);
            break;
        case forms::Kind::CheckBox:
            EXPECT_EQ(style & BS_TYPEMASK, BS_AUTOCHECKBOX);
            EXPECT_FALSE(checked(F(i)));
            break;
        case forms::Kind::Button:
            // No default push button: Enter and Esc start nothing.
            EXPECT_EQ(style & BS_TYPEMASK, BS_PUSHBUTTON);
            break;
        case forms::Kind::TextField:
            EXPECT_EQ(ClassOf(control), L"Edit");
            break;
        case forms::Kind::Picture:
            EXPECT_EQ(ClassOf(control), L"Static");
            // A nonzero image handle shows the banner bitmap was loaded into the static control.
            EXPECT_NE(::SendMessageW(control, STM_GETIMAGE, IMAGE_BITMAP, 0), 0);
            break;
        case forms::Kind::Label:
            break;
        }
        if (spec.kind != forms::Kind::Picture) {
            EXPECT_EQ(Text(control), spec.text);
        }
        // Text1 is the only control that starts hidden.
        EXPECT_EQ(::IsWindowVisible(control) != FALSE, F(i) != F::Text1);
    }

    // Fixed size, close box only, in the task bar, with the icon.
    const LONG style = static_cast<LONG>(::GetWindowLongPtrW(m_form, GWL_STYLE));
    EXPECT_TRUE(style & WS_SYSMENU);
    EXPECT_FALSE(style & (WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX));
    // Having no owner keeps Form1 in the task bar, unlike About.
    EXPECT_EQ(::GetWindow(m_form, GW_OWNER), nullptr);
    EXPECT_FALSE(::GetWindowLongPtrW(m_form, GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
    EXPECT_NE(::GetClassLongPtrW(m_form, GCLP_HICON), 0u);
    EXPECT_TRUE(::IsWindowVisible(m_form));
    ExpectCentred(m_form);
}

TEST_F(NativeShell, TooltipsComeFromTheTable)
{
    HWND tooltip = nullptr;
    ::EnumThreadWindows(
        ::GetCurrentThreadId(),
        [](HWND window, LPARAM found) {
            // Only a tooltip control that has an owner is taken as the window's tooltip.
            if (ClassOf(window) == TOOLTIPS_CLASSW && ::GetWindow(window, GW_OWNER) != nullptr)
                *reinterpret_cast<HWND*>(found) = window;
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&tooltip));
    ASSERT_NE(tooltip, nullptr);
    std::size_t withTooltip = 0;
    const forms::Form& form = forms::Form1();
    for (std::size_t i = 0; i < form.controls.size(); ++i) {
        const forms::Control& spec = form.controls[i];
        if (spec.tooltip.empty())
            continue;
        ++withTooltip;
        wchar_t text[256] = {};
        TTTOOLINFOW tool{};
        tool.cbSize = sizeof tool;
        tool.hwnd = m_form;
        // Tools are looked up by the form's handle with the control's handle as the id.
        tool.uId = reinterpret_cast<UINT_PTR>(Item(m_form, i));
        tool.lpszText = text;
        ::SendMessageW(tooltip, TTM_GETTEXTW, 256, reinterpret_cast<LPARAM>(&tool));
        EXPECT_EQ(ToUtf8(text), spec.tooltip) << spec.name;
    }
    // The count also shows that no tool was added for a control whose table entry has no tooltip.
    EXPECT_EQ(static_cast<std::size_t>(::SendMessageW(tooltip, TTM_GETTOOLCOUNT, 0, 0)),
              withTooltip);
}

TEST_F(NativeShell, TimerAppliesBothModes)
{
    // Check9 is ticked before the first tick, while its mode is inactive, so the loop can check
    // that the timer never clears it.
    click(F::Check9); // a box ticked in the inactive mode stays ticked
    tick(Mode::Decompile);
    for (const Mode mode : {Mode::Compile, Mode::Decompile, Mode::Compile}) {
        click(mode == Mode::Decompile ? F::Option1 : F::Option2);
        tick(mode);
        for (const ControlState& state : EnabledStates(mode))
            EXPECT_EQ(::IsWindowEnabled(item(forms::ControlOf(state.control))) != FALSE,
                      state.enabled)
                << static_cast<int>(state.control);
        // These controls stay enabled in every mode, whatever the mode rules list.
        for (const F always :
             {F::Option1, F::Option2, F::Command1, F::Command2, F::Image1, F::Text1})
            EXPECT_TRUE(::IsWindowEnabled(item(always))) << static_cast<int>(always);
        EXPECT_TRUE(checked(F::Check9));
        EXPECT_FALSE(::IsWindowVisible(item(F::Text1)));
    }
}

// A click on Run reaches the behaviour, the boxes and the UTF-8 of the file
// field are read from the window, and the line reaches the real launcher:
// minimized, in the current directory.
TEST_F(NativeShell, RunStartsTheLineMinimizedInTheCurrentDirectory)
{
    click(F::Option2);
    tick(Mode::Compile);
    click(F::Check8);
    click(F::Check10);
    // Spaces at both ends and non-ASCII letters check that the field's text reaches the line
    // through UTF-16 and UTF-8 unchanged.
    setText(F::CompileBox, " Flügel Ω.txt ");

    // The field text is appended as it stands, spaces included.
    const std::string line = "veldran.exe c -i -pxx  Flügel Ω.txt ";
    const standin::Record record = run();
    EXPECT_EQ(record.line, line);
    // The launcher reports the show command as its decimal number.
    EXPECT_EQ(record.show, std::to_string(SW_SHOWMINIMIZED));
    EXPECT_EQ(fs::path(record.cwd), fs::current_path());
    // Text1 holds the line that was run.
    EXPECT_EQ(Text(item(F::Text1)), line);
}

TEST_F(NativeShell, EnterAndEscStartNothing)
{
    tick(Mode::Decompile);
    for (const F focus : {F::Check1, F::DecompileBox}) {
        ::SetFocus(item(focus));
        for (const WPARAM key : {VK_RETURN, VK_ESCAPE}) {
            // The key message goes through IsDialogMessageW first, as a dialog-style loop would
            // handle it; whatever that call does not take is translated and dispatched.
            MSG message{item(focus), WM_KEYDOWN, key, 0, 0, {}};
            if (!::IsDialogMessageW(m_form, &message)) {
                ::TranslateMessage(&message);
                ::DispatchMessageW(&message);
            }
        }
    }
    // The pause is long enough for any start to have been recorded.
    m_pump.For(200ms);
    EXPECT_TRUE(m_standin.records().empty());
    EXPECT_EQ(Text(item(F::Text1)), "");
    // Esc did not close the window either.
    EXPECT_TRUE(::IsWindow(m_form));
}

TEST_F(NativeShell, GeometryAt96DpiFollowsTheTable)
{
    // At 96 DPI one pixel is 15 twips (1440 per inch divided by 96), so the table's values compare
    // exactly; at other DPIs rounding enters.
    if (WindowDpi(m_form) != 96)
        GTEST_SKIP() << "the display is not at 96 DPI";
    const forms::Form& form = forms::Form1();
    RECT client;
    ::GetClientRect(m_form, &client);
    EXPECT_EQ(client.right, 257);
    EXPECT_EQ(client.bottom, 249);
    for (std::size_t i = 0; i < form.controls.size(); ++i) {
        const forms::Control& spec = form.controls[i];
        SCOPED_TRACE(std::string(spec.name));
        const forms::TwipsRect twips = forms::WindowRect(form, spec);
        const RECT rect = ClientRectOf(Item(m_form, i));
        EXPECT_EQ(rect.left * 15, twips.left);
        EXPECT_EQ(rect.top * 15, twips.top);
        // The banner keeps its bitmap's size instead of the table's.
        if (spec.kind == forms::Kind::Picture) {
            // The banner at its natural size.
            EXPECT_EQ(rect.right - rect.left, 100);
            EXPECT_EQ(rect.bottom - rect.top, 17);
        } else {
            EXPECT_EQ((rect.right - rect.left) * 15, twips.width);
            EXPECT_EQ((rect.bottom - rect.top) * 15, twips.height);
        }
    }
}

// Moved to a monitor of 144 DPI, the window places its controls and makes its
// font for that DPI.
TEST_F(NativeShell, DpiChangeLaysTheWindowOutAgain)
{
    // The suggested rectangle is the window's current one, so only the new DPI in wParam changes.
    const UINT dpi = 144;
    RECT suggested;
    ::GetWindowRect(m_form, &suggested);
    ::SendMessageW(m_form, WM_DPICHANGED, MAKEWPARAM(dpi, dpi),
                   reinterpret_cast<LPARAM>(&suggested));
    const forms::Form& form = forms::Form1();
    for (std::size_t i = 0; i < form.controls.size(); ++i) {
        const forms::Control& spec = form.controls[i];
        SCOPED_TRACE(std::string(spec.name));
        const RECT expected = PixelRect(forms::WindowRect(form, spec), dpi);
        const RECT rect = ClientRectOf(Item(m_form, i));
        EXPECT_EQ(rect.left, expected.left);
        EXPECT_EQ(rect.top, expected.top);
        if (spec.kind != forms::Kind::Picture) {
            EXPECT_EQ(rect.right, expected.right);
            EXPECT_EQ(rect.bottom, expected.bottom);
        }
    }
    const auto font = reinterpret_cast<HFONT>(::SendMessageW(item(F::Check1), WM_GETFONT, 0, 0));
    LOGFONTW logFont{};
    // GetObjectW fails on a deleted handle, so a nonzero result shows the control still holds a
    // live font after the swap.
    ASSERT_NE(::GetObjectW(font, sizeof logFont, &logFont), 0) << "the font in use was deleted";
    // Converts the pixel height to points. For example, an lfHeight of -24 at 144 DPI gives 24 *
    // 72 / 144 = 12 points.
    const double points = std::abs(logFont.lfHeight) * 72.0 / dpi;
    EXPECT_GE(points, forms::kSmallestPointSize - 0.01);
    EXPECT_LE(points, forms::kDesignPointSize + 0.01);
    // The region that lets a click reach Check7 scales too.
    RECT region{};
    ASSERT_NE(::GetWindowRgnBox(item(F::Check5), &region), ERROR);
    // The region's right edge is the table width given here in twips, scaled to 144 DPI.
    EXPECT_EQ(region.right, Pixels(2400 - 1680, dpi));
}

// A click on the square of a box that its left-hand neighbour overlaps
// reaches that box, as hit testing finds it and as real mouse input does.
TEST_F(NativeShell, ClickOnAnOverlappedSquareTogglesThatBox)
{
    ::SetForegroundWindow(m_form);
    // Gives the activation time to settle before real mouse input is sent.
    m_pump.For(100ms);
    for (const auto& [left, right] : {std::pair{F::Check1, F::Check3},
                                      {F::Check3, F::Check5},
                                      {F::Check5, F::Check7},
                                      {F::Check2, F::Check4}}) {
        SCOPED_TRACE(std::to_string(Index(left)) + " / " + std::to_string(Index(right)));
        RECT leftRect = ClientRectOf(item(left));
        RECT rightRect = ClientRectOf(item(right));
        // The test relies on the overlap; if the table stops overlapping the two boxes, this
        // reports it instead of passing without testing anything.
        ASSERT_GT(leftRect.right, rightRect.left) << "the table no longer overlaps them";
        // The middle of the square, inside the overlap.
        POINT point{rightRect.left + 4, (rightRect.top + rightRect.bottom) / 2};
        ASSERT_LT(point.x, leftRect.right);
        ::ClientToScreen(m_form, &point);
        // Hit testing must find the right-hand box even though the left one lies under the point.
        EXPECT_EQ(::WindowFromPoint(point), item(right));

        const bool before = checked(right);
        const bool leftBefore = checked(left);
        ::SetCursorPos(point.x, point.y);
        INPUT input[2] = {};
        input[0].type = input[1].type = INPUT_MOUSE;
        input[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
        input[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
        // SendInput queues real mouse input, so the click passes through hit testing and window
        // regions as a user's click would.
        ASSERT_EQ(::SendInput(2, input, sizeof(INPUT)), 2u);
        // The input is queued, so the toggle is awaited by pumping.
        EXPECT_TRUE(m_pump.until([&] { return checked(right) != before; }, 2s));
        // The left-hand neighbour must not toggle too.
        EXPECT_EQ(checked(left), leftBefore);
    }
}

// Measured here with the font's own metrics: each text of `form` in its box
// on `window`.
void ExpectEveryTextFits(HWND window, const forms::Form& form, HFONT font, UINT dpi)
{
    HDC dc = ::GetDC(window);
    HGDIOBJ old = ::SelectObject(dc, font);
    TEXTMETRICW metrics{};
    ::GetTextMetricsW(dc, &metrics);
    for (std::size_t i = 0; i < form.controls.size(); ++i) {
        const forms::Control& spec = form.controls[i];
        SCOPED_TRACE(std::string(spec.name));
        if (spec.kind == forms::Kind::Picture)
            continue;
        HWND control = Item(window, i);
        // Every control must use the font being measured.
        EXPECT_EQ(reinterpret_cast<HFONT>(::SendMessageW(control, WM_GETFONT, 0, 0)), font);
        const std::wstring text = Wide(spec.text);
        SIZE extent{};
        ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent);
        RECT box = ClientRectOf(control);
        // A region cuts off the part the right-hand neighbour covers.
        RECT region{};
        // When a region is set, its bounding box's right edge, in the control's own coordinates,
        // is the width left visible.
        if (::GetWindowRgnBox(control, &region) != ERROR)
            box.right = box.left + region.right;
        const int width = box.right - box.left;
        const int height = box.bottom - box.top;
        // A fixed allowance for the indicator and its gap, scaled from 96 DPI with MulDiv; at 144
        // DPI it is 16 * 144 / 96 = 24 pixels.
        const int indicator = ::MulDiv(13 + 3, static_cast<int>(dpi), 96);
        switch (spec.kind) {
        case forms::Kind::CheckBox:
        case forms::Kind::Radio:
            EXPECT_LE(indicator + extent.cx, width);
            EXPECT_LE(metrics.tmHeight, height);
            break;
        case forms::Kind::Button:
        case forms::Kind::Frame:
            // Strictly less than the width, so the text never touches the edge.
            EXPECT_LT(extent.cx, width);
            break;
        case forms::Kind::Label: {
            // DT_CALCRECT with a fixed width and zero height returns the width and height the
            // wrapped, centred text needs.
            RECT needed{0, 0, width, 0};
            ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &needed,
                        DT_CALCRECT | DT_WORDBREAK | DT_CENTER | DT_NOPREFIX);
            EXPECT_LE(needed.right, width);
            EXPECT_LE(needed.bottom, height)
                << "needs " << needed.bottom / metrics.tmHeight << " lines";
            break;
        }
        default:
            break;
        }
    }
    ::SelectObject(dc, old);
    ::ReleaseDC(window, dc);
}

// Whether every text of `form` on `window` would fit with `font`, as the
// window measures when it fits its font.
bool EveryTextFitsWith(HWND window, const forms::Form& form, HFONT font, UINT dpi)
{
    // A memory DC compatible with the screen, used only for measuring.
    HDC dc = ::CreateCompatibleDC(nullptr);
    bool allFit = true;
    // The loop stops at the first control whose text does not fit.
    for (std::size_t i = 0; i < form.controls.size() && allFit; ++i) {
        HWND control = Item(window, i);
        RECT box;
        ::GetClientRect(control, &box);
        RECT region{};
        const int uncovered =
            ::GetWindowRgnBox(control, &region) != ERROR ? region.right : box.right;
        // TextFits is the same check the window makes when it chooses its font, given only the
        // uncovered width.
        allFit = TextFits(dc, control, form.controls[i].kind, uncovered, font, dpi);
    }
    ::DeleteDC(dc);
    return allFit;
}

TEST_F(NativeShell, DialogFontIsTheLargestAtWhichEveryTextFits)
{
    for (const forms::Form* form : {&forms::Form1(), &forms::AboutForm()}) {
        SCOPED_TRACE(std::string(form->name));
        HWND window = m_form;
        if (form == &forms::AboutForm()) {
            // Opening About creates its window, so its font can be checked the same way.
            click(F::Command2);
            window = CurrentAbout();
            ASSERT_NE(window, nullptr);
        }
        // Each window's own DPI is used, because the font size in points depends on it.
        const UINT dpi = WindowDpi(window);
        const auto font =
            reinterpret_cast<HFONT>(::SendMessageW(Item(window, 0), WM_GETFONT, 0, 0));
        ASSERT_NE(font, nullptr);
        LOGFONTW logFont{};
        ::GetObjectW(font, sizeof logFont, &logFont);
        const double points = std::abs(logFont.lfHeight) * 72.0 / dpi;
        // Writes the chosen size into the test report.
        RecordProperty(std::string(form->name) + "_points", std::to_string(points));
        EXPECT_LE(points, forms::kDesignPointSize + 0.01);
        EXPECT_GE(points, forms::kSmallestPointSize - 0.01);
        ExpectEveryTextFits(window, *form, font, dpi);

        // Half a point more, unless at 8 points, leaves some text cut.
        if (points < forms::kDesignPointSize - 0.01 && points < MessageFontPoints(dpi) - 0.5) {
            Font larger = MessageFont(dpi, points + forms::kPointStep);
            EXPECT_FALSE(EveryTextFitsWith(window, *form, larger.get(), dpi))
                << "a larger font fits too";
        }
    }
}

TEST_F(NativeShell, AboutIsOneModelessWindowOutOfTheTaskBar)
{
    click(F::Command2);
    // A second click while About is open must not create a second window.
    click(F::Command2);
    m_pump.For(50ms);
    const auto windows = AboutWindows();
    ASSERT_EQ(windows.size(), 1u);
    HWND about = windows.front();
    EXPECT_EQ(about, CurrentAbout());
    EXPECT_TRUE(::IsWindowVisible(about));
    EXPECT_EQ(Text(about), "About");
    // Owned by a window that is never shown, not by Form1: out of the task
    // bar with its own icon, and alive after Form1.
    HWND owner = ::GetWindow(about, GW_OWNER);
    ASSERT_NE(owner, nullptr);
    EXPECT_NE(owner, m_form);
    EXPECT_FALSE(::IsWindowVisible(owner));
    EXPECT_FALSE(::GetWindowLongPtrW(about, GWL_EXSTYLE) & (WS_EX_TOOLWINDOW | WS_EX_APPWINDOW));
    EXPECT_NE(::GetClassLongPtrW(about, GCLP_HICON), 0u);
    const LONG style = static_cast<LONG>(::GetWindowLongPtrW(about, GWL_STYLE));
    EXPECT_FALSE(style & (WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX));
    RECT client;
    ::GetClientRect(about, &client);
    // The client size is only compared at 96 DPI, where the table maps to pixels exactly.
    if (WindowDpi(about) == 96) {
        EXPECT_EQ(client.right, 402);
        EXPECT_EQ(client.bottom, 213);
    }
    ExpectCentred(about);
    for (std::size_t i = 0; i < forms::kAboutControls; ++i)
        EXPECT_EQ(Text(Item(about, i)), forms::AboutForm().controls[i].text);

    // Modeless: Run works while it is open.
    EXPECT_EQ(run().line, "veldran.exe d *.sf2");
    EXPECT_EQ(CurrentAbout(), about);
}

TEST_F(NativeShell, OkThenAboutGivesAFreshCentredWindow)
{
    click(F::Command2);
    HWND first = CurrentAbout();
    ASSERT_NE(first, nullptr);
    // Opening About puts the focus on OK.
    EXPECT_EQ(::GetFocus(), Item(first, Index(AboutControl::OKButton)));
    ::SetWindowPos(first, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    ::SendMessageW(Item(first, Index(AboutControl::OKButton)), BM_CLICK, 0, 0);
    m_pump.For(20ms);
    EXPECT_FALSE(::IsWindow(first));
    EXPECT_EQ(CurrentAbout(), nullptr);
    // Closing About alone must not end the program.
    EXPECT_FALSE(m_pump.quit) << "Form1 is still open";

    click(F::Command2);
    HWND second = CurrentAbout();
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(::IsWindowVisible(second));
    ExpectCentred(second);
    EXPECT_EQ(AboutWindows().size(), 1u);
}

TEST_F(NativeShell, ProgramEndsWhenItsLastWindowHasClosed)
{
    for (const bool form1First : {true, false}) {
        SCOPED_TRACE(form1First ? "Form1 first" : "About first");
        // The first round closes Form1, so the second round creates it again.
        if (!::IsWindow(m_form))
            m_form = CreateForm1(SW_SHOWNORMAL);
        // A fresh Pump clears the `quit` left over from the previous round.
        m_pump = Pump{};
        click(F::Command2);
        HWND about = CurrentAbout();
        ASSERT_NE(about, nullptr);
        HWND first = form1First ? m_form : about;
        HWND last = form1First ? about : m_form;
        ::SendMessageW(first, WM_CLOSE, 0, 0);
        m_pump.For(50ms);
        EXPECT_FALSE(::IsWindow(first));
        EXPECT_TRUE(::IsWindow(last));
        // One window is still open, so no WM_QUIT has arrived yet.
        EXPECT_FALSE(m_pump.quit);
        if (form1First) // OK on an About window that outlived Form1
            ::SendMessageW(Item(about, Index(AboutControl::OKButton)), BM_CLICK, 0, 0);
        else
            ::SendMessageW(last, WM_CLOSE, 0, 0);
        // Closing the last window, in either order, must post WM_QUIT.
        EXPECT_TRUE(m_pump.until([this] { return m_pump.quit; }, 2s));
        EXPECT_FALSE(::IsWindow(last));
        EXPECT_TRUE(AboutWindows().empty());
    }
}

} // namespace
