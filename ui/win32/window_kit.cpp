#include "window_kit.h"

#include "utf16.h"

#include <commctrl.h>

#include <algorithm>
#include <climits>
#include <cmath>

namespace veldran::win32 {
namespace {

constexpr int kTwipsPerInch = 1440;

// The check box and radio indicator and the gap after it at 96 DPI, the
// margins a push button and a group box keep around their caption.
constexpr int kIndicatorPixels = 13;
constexpr int kIndicatorGapPixels = 4;
constexpr int kButtonMarginPixels = 3;
constexpr int kFrameCaptionMarginPixels = 8;

int open_windows = 0;

// Functions of newer Windows versions, looked up once; older versions and
// Wine builds without them take the system-wide values.
template <typename Function> Function UserFunction(const char* name)
{
    HMODULE user = ::GetModuleHandleW(L"user32.dll");
    return user ? reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(user, name)))
                : nullptr;
}

UINT SystemDpi()
{
    HDC screen = ::GetDC(nullptr);
    const int dpi = screen ? ::GetDeviceCaps(screen, LOGPIXELSY) : USER_DEFAULT_SCREEN_DPI;
    if (screen)
        ::ReleaseDC(nullptr, screen);
    return dpi > 0 ? static_cast<UINT>(dpi) : USER_DEFAULT_SCREEN_DPI;
}

// The system's message font as Windows gives it for `dpi`.
LOGFONTW MessageLogFont(UINT dpi)
{
    using ForDpi = BOOL(WINAPI*)(UINT, UINT, PVOID, UINT, UINT);
    static const auto forDpi = UserFunction<ForDpi>("SystemParametersInfoForDpi");
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    if (forDpi && forDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi))
        return metrics.lfMessageFont;
    if (::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
        LOGFONTW font = metrics.lfMessageFont;
        font.lfHeight =
            ::MulDiv(font.lfHeight, static_cast<int>(dpi), static_cast<int>(SystemDpi()));
        return font;
    }
    LOGFONTW font{};
    ::GetObjectW(::GetStockObject(DEFAULT_GUI_FONT), sizeof font, &font);
    return font;
}

SIZE TextExtent(HDC dc, const std::wstring& text)
{
    SIZE size{};
    ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    return size;
}

std::wstring WindowText(HWND window)
{
    std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        ::GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

// The part of `own` that no later-left sibling covers from the right: the
// table lets a check box reach into its right-hand neighbour's box.
int UncoveredWidth(const RECT& own, const std::vector<RECT>& others)
{
    int width = own.right - own.left;
    for (const RECT& other : others) {
        RECT overlap;
        if (other.left <= own.left || !::IntersectRect(&overlap, &own, &other))
            continue;
        width = std::min(width, static_cast<int>(other.left - own.left));
    }
    return width;
}

DWORD ControlStyle(const forms::Control& control)
{
    DWORD style = WS_CHILD;
    if (!control.traits.hidden)
        style |= WS_VISIBLE;
    switch (control.kind) {
    case forms::Kind::Frame:
        return style | BS_GROUPBOX;
    case forms::Kind::Radio:
        // The first radio button opens the group and takes the Tab key for it.
        return style | BS_AUTORADIOBUTTON | (control.traits.opensGroup ? WS_GROUP | WS_TABSTOP : 0);
    case forms::Kind::CheckBox:
        return style | BS_AUTOCHECKBOX | WS_GROUP | WS_TABSTOP;
    case forms::Kind::Button:
        // Never BS_DEFPUSHBUTTON: Enter elsewhere in the window starts nothing.
        return style | BS_PUSHBUTTON | WS_GROUP | WS_TABSTOP;
    case forms::Kind::TextField:
        return style | ES_AUTOHSCROLL | WS_GROUP | WS_TABSTOP;
    case forms::Kind::Picture:
        return style | SS_BITMAP | SS_NOTIFY | WS_GROUP;
    case forms::Kind::Label:
        return style | SS_CENTER | SS_NOPREFIX | WS_GROUP;
    }
    return style;
}

const wchar_t* ControlClass(forms::Kind kind)
{
    switch (kind) {
    case forms::Kind::Frame:
    case forms::Kind::Radio:
    case forms::Kind::CheckBox:
    case forms::Kind::Button:
        return L"BUTTON";
    case forms::Kind::TextField:
        return L"EDIT";
    case forms::Kind::Picture:
    case forms::Kind::Label:
        return L"STATIC";
    }
    return L"STATIC";
}

std::vector<ATOM>& OwnClasses()
{
    static std::vector<ATOM> classes;
    return classes;
}

// Whether `window` is one of the program's own top-level windows.
bool IsOwnWindow(HWND window)
{
    const auto atom = static_cast<ATOM>(::GetClassLongPtrW(window, GCW_ATOM));
    const auto& classes = OwnClasses();
    return atom && std::find(classes.begin(), classes.end(), atom) != classes.end();
}

} // namespace

std::wstring Wide(std::string_view utf8)
{
    return ToUtf16(utf8, OnInvalid::Replace).value_or(std::wstring());
}

int Pixels(int twips, UINT dpi)
{
    return static_cast<int>(std::lround(static_cast<double>(twips) * dpi / kTwipsPerInch));
}

RECT PixelRect(const forms::TwipsRect& twips, UINT dpi)
{
    const int left = Pixels(twips.left, dpi);
    const int top = Pixels(twips.top, dpi);
    return {left, top, left + Pixels(twips.width, dpi), top + Pixels(twips.height, dpi)};
}

UINT WindowDpi(HWND window)
{
    using ForWindow = UINT(WINAPI*)(HWND);
    static const auto forWindow = UserFunction<ForWindow>("GetDpiForWindow");
    if (forWindow && window) {
        if (const UINT dpi = forWindow(window))
            return dpi;
    }
    return SystemDpi();
}

Font MessageFont(UINT dpi, double points)
{
    LOGFONTW font = MessageLogFont(dpi);
    font.lfHeight = -static_cast<LONG>(std::lround(points * dpi / 72.0));
    font.lfWidth = 0;
    return Font(::CreateFontIndirectW(&font));
}

double MessageFontPoints(UINT dpi)
{
    const LOGFONTW font = MessageLogFont(dpi);
    return font.lfHeight == 0 ? forms::kDesignPointSize
                              : std::abs(static_cast<double>(font.lfHeight)) * 72.0 / dpi;
}

bool TextFits(HDC dc, HWND control, forms::Kind kind, int uncoveredWidth, HFONT font, UINT dpi)
{
    RECT box{};
    ::GetClientRect(control, &box);
    const int width = box.right - box.left;
    const int height = box.bottom - box.top;
    const std::wstring text = WindowText(control);
    HGDIOBJ old = ::SelectObject(dc, font);
    TEXTMETRICW metrics{};
    ::GetTextMetricsW(dc, &metrics);
    const SIZE extent = TextExtent(dc, text);
    const auto scaled = [dpi](int pixels) {
        return ::MulDiv(pixels, static_cast<int>(dpi), 96);
    };
    bool fits = true;
    switch (kind) {
    case forms::Kind::CheckBox:
    case forms::Kind::Radio:
        fits = scaled(kIndicatorPixels + kIndicatorGapPixels) + extent.cx <= uncoveredWidth &&
               metrics.tmHeight <= height;
        break;
    case forms::Kind::Button:
        fits = extent.cx + 2 * scaled(kButtonMarginPixels) <= width &&
               metrics.tmHeight + 2 * ::GetSystemMetrics(SM_CYEDGE) <= height;
        break;
    case forms::Kind::Frame:
        fits = extent.cx + 2 * scaled(kFrameCaptionMarginPixels) <= width;
        break;
    case forms::Kind::Label:
        if (!text.empty()) {
            // As the STATIC control breaks it: a word that does not fit the
            // width makes the rectangle wider.
            RECT needed{0, 0, width, 0};
            ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &needed,
                        DT_CALCRECT | DT_WORDBREAK | DT_CENTER | DT_NOPREFIX | DT_EXPANDTABS);
            fits = needed.right - needed.left <= width && needed.bottom - needed.top <= height;
        }
        break;
    case forms::Kind::TextField:
        fits = metrics.tmHeight <= height;
        break;
    case forms::Kind::Picture:
        break;
    }
    ::SelectObject(dc, old);
    return fits;
}

TableWindow::TableWindow(const forms::Form& form) : m_form(form) {}

TableWindow::~TableWindow() = default;

ATOM TableWindow::RegisterClass(const wchar_t* name)
{
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW existing{};
    existing.cbSize = sizeof existing;
    if (const ATOM atom = static_cast<ATOM>(::GetClassInfoExW(instance, name, &existing)))
        return atom;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &TableWindow::WindowProc;
    wc.hInstance = instance;
    wc.hIcon = static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(kIconId), IMAGE_ICON,
                                               ::GetSystemMetrics(SM_CXICON),
                                               ::GetSystemMetrics(SM_CYICON), LR_SHARED));
    wc.hIconSm = static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(kIconId), IMAGE_ICON,
                                                 ::GetSystemMetrics(SM_CXSMICON),
                                                 ::GetSystemMetrics(SM_CYSMICON), LR_SHARED));
    wc.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = name;
    const ATOM atom = ::RegisterClassExW(&wc);
    if (atom)
        OwnClasses().push_back(atom);
    return atom;
}

bool TableWindow::Create(const wchar_t* className, DWORD style, HWND owner)
{
    m_style = style;
    // The object is handed over in lpCreateParams and, once the window
    // exists, deletes itself at WM_NCDESTROY; when Windows refuses the window
    // the object stays the caller's.
    const HWND window =
        ::CreateWindowExW(0, className, Wide(m_form.caption).c_str(), style, CW_USEDEFAULT,
                          CW_USEDEFAULT, 0, 0, owner, nullptr, ::GetModuleHandleW(nullptr), this);
    m_created = window != nullptr;
    return m_created;
}

void TableWindow::CreateControls(UINT dpi)
{
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    // Created in tab order, which is also the order of the z-order from the
    // top: a frame comes before its controls and is a sibling of them, so
    // that their notifications reach this window. Each is made in its place,
    // which spares moving it afterwards.
    for (std::size_t i = 0; i < m_form.controls.size(); ++i) {
        const forms::Control& spec = m_form.controls[i];
        const DWORD exStyle = spec.kind == forms::Kind::TextField ? WS_EX_CLIENTEDGE : 0;
        const RECT r = PixelRect(forms::WindowRect(m_form, spec), dpi);
        HWND control = ::CreateWindowExW(
            exStyle, ControlClass(spec.kind), Wide(spec.text).c_str(), ControlStyle(spec), r.left,
            r.top, r.right - r.left, r.bottom - r.top, m_hwnd,
            reinterpret_cast<HMENU>(static_cast<INT_PTR>(kFirstControlId + i)), instance, nullptr);
        if (spec.kind == forms::Kind::TextField)
            ::SendMessageW(control, EM_SETLIMITTEXT, 0, 0); // as long as Windows allows
        if (spec.traits.checked)
            ::SendMessageW(control, BM_SETCHECK, BST_CHECKED, 0);
        if (spec.kind == forms::Kind::Picture) {
            m_banner.reset(static_cast<HBITMAP>(::LoadImageW(
                instance, MAKEINTRESOURCEW(kBannerId), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION)));
            ::SendMessageW(control, STM_SETIMAGE, IMAGE_BITMAP,
                           reinterpret_cast<LPARAM>(m_banner.get()));
        }
        m_controls.push_back(control);
    }
    AddTooltips();
}

void TableWindow::AddTooltips()
{
    m_tooltip = ::CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                                  WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT,
                                  CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, m_hwnd, nullptr,
                                  ::GetModuleHandleW(nullptr), nullptr);
    if (!m_tooltip)
        return;
    for (std::size_t i = 0; i < m_form.controls.size(); ++i) {
        const forms::Control& spec = m_form.controls[i];
        if (spec.tooltip.empty())
            continue;
        std::wstring text = Wide(spec.tooltip);
        TTTOOLINFOW tool{};
        tool.cbSize = sizeof tool;
        tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
        tool.hwnd = m_hwnd;
        tool.uId = reinterpret_cast<UINT_PTR>(m_controls[i]);
        tool.lpszText = text.data();
        // Fails without the common controls 6 manifest, which the larger
        // structure needs; the window works on without that tooltip.
        ::SendMessageW(m_tooltip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    }
}

void TableWindow::Layout(UINT dpi, bool place)
{
    using AdjustForDpi = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
    static const auto adjustForDpi = UserFunction<AdjustForDpi>("AdjustWindowRectExForDpi");
    RECT frame{0, 0, Pixels(m_form.width, dpi), Pixels(m_form.height, dpi)};
    const DWORD exStyle = static_cast<DWORD>(::GetWindowLongPtrW(m_hwnd, GWL_EXSTYLE));
    if (!adjustForDpi || !adjustForDpi(&frame, m_style, FALSE, exStyle, dpi))
        ::AdjustWindowRectEx(&frame, m_style, FALSE, exStyle);
    ::SetWindowPos(m_hwnd, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    FitFont(dpi, CutOverlaps(dpi, place), place);
}

std::vector<int> TableWindow::CutOverlaps(UINT dpi, bool place)
{
    std::vector<RECT> rects;
    for (const forms::Control& spec : m_form.controls)
        rects.push_back(PixelRect(forms::WindowRect(m_form, spec), dpi));
    // Only visible controls that are not frames can cover a neighbour.
    std::vector<RECT> covering;
    for (std::size_t i = 0; i < rects.size(); ++i) {
        if (m_form.controls[i].kind != forms::Kind::Frame &&
            ::GetWindowLongPtrW(m_controls[i], GWL_STYLE) & WS_VISIBLE)
            covering.push_back(rects[i]);
    }
    std::vector<int> uncovered;
    for (std::size_t i = 0; i < rects.size(); ++i) {
        const RECT& r = rects[i];
        const forms::Kind kind = m_form.controls[i].kind;
        // The picture keeps the natural size of its bitmap.
        if (place)
            ::SetWindowPos(
                m_controls[i], nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                SWP_NOZORDER | SWP_NOACTIVATE | (kind == forms::Kind::Picture ? SWP_NOSIZE : 0));
        // A check box or radio button draws its caption from its left edge
        // to the right, towards the neighbour that may cover it.
        const bool indicator = kind == forms::Kind::CheckBox || kind == forms::Kind::Radio;
        uncovered.push_back(indicator ? UncoveredWidth(r, covering) : r.right - r.left);
        // The part a neighbour covers is cut from this control's region, so
        // that a click there reaches the neighbour, which lies below it in
        // the z-order that the tab order sets.
        if (uncovered.back() < r.right - r.left)
            ::SetWindowRgn(m_controls[i], ::CreateRectRgn(0, 0, uncovered.back(), r.bottom - r.top),
                           place);
        else if (place)
            ::SetWindowRgn(m_controls[i], nullptr, TRUE);
    }
    return uncovered;
}

void TableWindow::FitFont(UINT dpi, const std::vector<int>& uncovered, bool redraw)
{
    // The largest size up to 8 points, or the system's own if smaller, at
    // which every text fits its box; below the smallest it keeps that. A
    // memory DC measures as the screen does.
    const double largest = std::min(forms::kDesignPointSize, MessageFontPoints(dpi));
    Font font;
    HDC dc = ::CreateCompatibleDC(nullptr);
    for (double points = largest;; points -= forms::kPointStep) {
        font = MessageFont(dpi, points);
        bool all = true;
        for (std::size_t i = 0; i < m_controls.size() && all; ++i)
            all =
                TextFits(dc, m_controls[i], m_form.controls[i].kind, uncovered[i], font.get(), dpi);
        if (all || points - forms::kPointStep < forms::kSmallestPointSize)
            break;
    }
    ::DeleteDC(dc);
    for (HWND control : m_controls)
        ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font.get()), redraw);
    if (m_tooltip)
        ::SendMessageW(m_tooltip, WM_SETFONT, reinterpret_cast<WPARAM>(font.get()), FALSE);
    // The old font goes only once no control uses it any more.
    m_font = std::move(font);
}

void TableWindow::CentreOnMonitor()
{
    RECT window{};
    ::GetWindowRect(m_hwnd, &window);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    ::GetMonitorInfoW(::MonitorFromWindow(m_hwnd, MONITOR_DEFAULTTOPRIMARY), &monitor);
    const RECT& area = monitor.rcWork;
    const int width = window.right - window.left;
    const int height = window.bottom - window.top;
    const int left = area.left + (area.right - area.left - width) / 2;
    const int top = area.top + (area.bottom - area.top - height) / 2;
    ::SetWindowPos(m_hwnd, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT TableWindow::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_DPICHANGED: {
        const auto* suggested = reinterpret_cast<const RECT*>(lParam);
        ::SetWindowPos(m_hwnd, nullptr, suggested->left, suggested->top,
                       suggested->right - suggested->left, suggested->bottom - suggested->top,
                       SWP_NOZORDER | SWP_NOACTIVATE);
        Layout(HIWORD(wParam), true);
        return 0;
    }
    default:
        return ::DefWindowProcW(m_hwnd, message, wParam, lParam);
    }
}

LRESULT CALLBACK TableWindow::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE) {
        auto* self =
            static_cast<TableWindow*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        self->m_hwnd = window;
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        ++open_windows;
    }
    auto* self = reinterpret_cast<TableWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self)
        return ::DefWindowProcW(window, message, wParam, lParam);
    switch (message) {
    case WM_CREATE: {
        const UINT dpi = WindowDpi(window);
        self->CreateControls(dpi);
        self->Layout(dpi, false);
        self->OnCreated();
        return 0;
    }
    case WM_NCDESTROY: {
        ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        const LRESULT result = self->HandleMessage(message, wParam, lParam);
        if (self->m_created)
            delete self;
        if (--open_windows == 0)
            ::PostQuitMessage(0);
        return result;
    }
    default:
        return self->HandleMessage(message, wParam, lParam);
    }
}

int RunMessageLoop()
{
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        // Only for the window the message is aimed at, so that each window
        // keeps its own keyboard navigation.
        HWND top = message.hwnd ? ::GetAncestor(message.hwnd, GA_ROOT) : nullptr;
        if (top && IsOwnWindow(top) && ::IsDialogMessageW(top, &message))
            continue;
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    return static_cast<int>(message.wParam);
}

} // namespace veldran::win32
