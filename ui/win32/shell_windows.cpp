#include "shell_windows.h"

#include "form1_behaviour.h"
#include "launch_tool.h"
#include "utf16.h"

#include <commctrl.h>

#include <string>

namespace veldran::win32 {
namespace {

// The window styles: a caption with the icon and the close box, a fixed
// border, no minimize or maximize button.
constexpr DWORD kFixedWindow = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;

constexpr UINT_PTR kTimer1Id = 1;

using forms::AboutControl;
using forms::Form1Control;
using forms::Index;

HWND about_window = nullptr;
HWND about_owner = nullptr;

// The owner of every About window: never shown, so About stays out of the
// task bar and keeps its icon, and not Form1, so About outlives it. Made with
// the first About window, it lasts as long as the program.
HWND AboutOwner()
{
    if (!about_owner || !::IsWindow(about_owner))
        about_owner = ::CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                        ::GetModuleHandleW(nullptr), nullptr);
    return about_owner;
}

class AboutWindow final : public TableWindow {
  public:
    AboutWindow() : TableWindow(forms::AboutForm()) {}

    static HWND Open()
    {
        static const ATOM atom = RegisterClass(L"VeldranAboutForm");
        auto* window = new AboutWindow;
        if (!atom || !window->Create(L"VeldranAboutForm", kFixedWindow, AboutOwner())) {
            delete window;
            return nullptr;
        }
        about_window = window->hwnd();
        return about_window;
    }

  private:
    void OnCreated() override
    {
        // A fresh window each time: centred on every opening.
        CentreOnMonitor();
    }

    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        switch (message) {
        case WM_COMMAND: {
            // OK, and Enter or Esc from the dialog keys, close the window.
            const int id = LOWORD(wParam);
            if (id == IDOK || id == IDCANCEL ||
                (id == ControlId(Index(AboutControl::OKButton)) && HIWORD(wParam) == BN_CLICKED))
                ::DestroyWindow(hwnd());
            return 0;
        }
        case WM_SHOWWINDOW:
            if (wParam)
                ::SetFocus(control(Index(AboutControl::OKButton)));
            return TableWindow::HandleMessage(message, wParam, lParam);
        case WM_ACTIVATE:
            if (LOWORD(wParam) != WA_INACTIVE)
                ::SetFocus(control(Index(AboutControl::OKButton)));
            return 0;
        case WM_CLOSE:
            ::DestroyWindow(hwnd());
            return 0;
        case WM_NCDESTROY:
            if (about_window == hwnd())
                about_window = nullptr;
            return TableWindow::HandleMessage(message, wParam, lParam);
        default:
            return TableWindow::HandleMessage(message, wParam, lParam);
        }
    }
};

class Form1Window final : public TableWindow, private forms::Form1Controls {
  public:
    Form1Window()
        : TableWindow(forms::Form1()),
          m_behaviour(*this, [](std::string_view line) { LaunchTool(line); })
    {
    }

    static HWND Open(int showCommand)
    {
        static const ATOM atom = RegisterClass(L"VeldranForm1");
        auto* window = new Form1Window;
        if (!atom || !window->Create(L"VeldranForm1", kFixedWindow, nullptr)) {
            delete window;
            return nullptr;
        }
        window->CentreOnMonitor();
        ::ShowWindow(window->hwnd(), showCommand);
        return window->hwnd();
    }

  private:
    void OnCreated() override
    {
        // Windows raises a period under its minimum (about 10 ms) to it.
        ::SetTimer(hwnd(), kTimer1Id, forms::kTimerPeriodMs, nullptr);
    }

    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        switch (message) {
        case WM_TIMER:
            if (wParam == kTimer1Id)
                m_behaviour.ApplyMode();
            return 0;
        case WM_COMMAND:
            OnCommand(LOWORD(wParam), HIWORD(wParam));
            return 0;
        case WM_ACTIVATE:
            OnActivate(LOWORD(wParam) != WA_INACTIVE);
            return 0;
        case WM_CLOSE:
            ::DestroyWindow(hwnd());
            return 0;
        case WM_DESTROY:
            ::KillTimer(hwnd(), kTimer1Id);
            return 0;
        default:
            return TableWindow::HandleMessage(message, wParam, lParam);
        }
    }

    // As a dialog does: the focus goes back to the control that had it, or
    // at first to the first control that takes it.
    void OnActivate(bool active)
    {
        if (!active) {
            HWND focus = ::GetFocus();
            if (focus && ::IsChild(hwnd(), focus))
                m_focus = focus;
            return;
        }
        if (!m_focus || !::IsWindow(m_focus) || !::IsWindowEnabled(m_focus))
            m_focus = ::GetNextDlgTabItem(hwnd(), nullptr, FALSE);
        if (m_focus)
            ::SetFocus(m_focus);
    }

    // Every click goes to the behaviour by the control's id. Enter and Esc
    // elsewhere in the window arrive as IDOK and IDCANCEL, which no control
    // has: they start nothing.
    void OnCommand(int id, int code)
    {
        const int index = id - kFirstControlId;
        if (code == BN_CLICKED && index >= 0 && index < static_cast<int>(forms::kForm1Controls))
            m_behaviour.Clicked(static_cast<Form1Control>(index));
    }

    HWND item(Form1Control id) const { return control(Index(id)); }

    bool IsChecked(Form1Control id) const override
    {
        return ::SendMessageW(item(id), BM_GETCHECK, 0, 0) == BST_CHECKED;
    }
    bool IsEnabled(Form1Control id) const override { return ::IsWindowEnabled(item(id)) != FALSE; }
    void SetEnabled(Form1Control id, bool enabled) override
    {
        // EnableWindow itself does nothing when the state is unchanged.
        ::EnableWindow(item(id), enabled ? TRUE : FALSE);
    }
    std::string Text(Form1Control field) const override
    {
        const HWND window = item(field);
        std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
        text.resize(static_cast<std::size_t>(
            ::GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
        return ToUtf8(text);
    }
    void SetText(Form1Control field, std::string_view text) override
    {
        ::SetWindowTextW(item(field), Wide(text).c_str());
    }
    bool AboutExists() const override { return about_window && ::IsWindow(about_window); }
    void CreateAbout() override { AboutWindow::Open(); }
    void ShowAboutWindow() override
    {
        if (about_window)
            ::ShowWindow(about_window, SW_SHOW);
    }

    forms::Form1Behaviour m_behaviour;
    HWND m_focus = nullptr;
};

} // namespace

void InitialiseControls()
{
    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof controls;
    controls.dwICC = ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES;
    ::InitCommonControlsEx(&controls);
}

HWND CreateForm1(int showCommand)
{
    return Form1Window::Open(showCommand);
}

} // namespace veldran::win32
