#pragma once

// What both native windows share: a window built from a forms::Form table
// with real Windows controls, placed in twips through the window's DPI, with
// the dialog font fitted to every text, one tooltip window, and the count of
// open windows that ends the program. The renderer knows the kinds and traits
// of the table, never a control by name.

#include "forms.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <windows.h>

namespace veldran::win32 {

// The tables' texts, UTF-8, as the windows show them.
std::wstring Wide(std::string_view utf8);

// Resource ids beside the icon (1) and the version information (1).
inline constexpr int kIconId = 1;
inline constexpr int kBannerId = 2;

// The id of a control is its position in its table plus this; GetDlgItem
// finds it by that id.
inline constexpr int kFirstControlId = 100;
constexpr int ControlId(std::size_t index)
{
    return kFirstControlId + static_cast<int>(index);
}

// A GDI object that is deleted with its owner; movable, not copyable.
template <typename Handle> class GdiObject {
  public:
    GdiObject() = default;
    explicit GdiObject(Handle handle) : m_handle(handle) {}
    ~GdiObject() { reset(); }
    GdiObject(GdiObject&& other) noexcept : m_handle(other.release()) {}
    GdiObject& operator=(GdiObject&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    GdiObject(const GdiObject&) = delete;
    GdiObject& operator=(const GdiObject&) = delete;

    Handle get() const { return m_handle; }
    Handle release()
    {
        Handle handle = m_handle;
        m_handle = nullptr;
        return handle;
    }
    void reset(Handle handle = nullptr)
    {
        if (m_handle)
            ::DeleteObject(m_handle);
        m_handle = handle;
    }

  private:
    Handle m_handle = nullptr;
};

using Font = GdiObject<HFONT>;
using Bitmap = GdiObject<HBITMAP>;

// Twips to pixels at `dpi`, rounded as the Qt window rounds them: an edge and
// an extent each on their own, so that a control keeps its table size
// wherever it stands.
int Pixels(int twips, UINT dpi);
RECT PixelRect(const forms::TwipsRect& twips, UINT dpi);

// The DPI of `window`'s monitor (per-monitor aware), or of the system where
// Windows cannot tell it per window.
UINT WindowDpi(HWND window);

// The system's dialog font (lfMessageFont) for `dpi`, at `points`; and the
// size it has there, in points.
Font MessageFont(UINT dpi, double points);
double MessageFontPoints(UINT dpi);

// Whether `control`'s text shows whole in the part of its box that no
// sibling to its right covers, with `font`, measured in `dc`.
bool TextFits(HDC dc, HWND control, forms::Kind kind, int uncoveredWidth, HFONT font, UINT dpi);

// The window's table part that every native window has: its controls in
// table order, its tooltip window and its font. Derived windows handle their
// own messages first and pass the rest to HandleMessage.
class TableWindow {
  public:
    TableWindow(const TableWindow&) = delete;
    TableWindow& operator=(const TableWindow&) = delete;

    HWND hwnd() const { return m_hwnd; }
    HWND control(std::size_t index) const { return m_controls[index]; }

  protected:
    explicit TableWindow(const forms::Form& form);
    virtual ~TableWindow();

    // Creates the window (hidden) and its controls; false when Windows
    // refuses, and the object is still the caller's to delete. Otherwise the
    // object deletes itself when its window is destroyed.
    bool Create(const wchar_t* className, DWORD style, HWND owner);
    // Centres the window on its monitor's work area.
    void CentreOnMonitor();

    virtual LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
    // Called once the controls exist, before the window is shown.
    virtual void OnCreated() {}
    // The window's class, registered once per process.
    static ATOM RegisterClass(const wchar_t* name);

  private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void CreateControls(UINT dpi);
    void AddTooltips();
    // Sizes the window for `dpi`, cuts the overlapped parts of the controls
    // and fits the font; run at creation and again, with `place` to move
    // the controls too, when the window moves to a monitor of another DPI.
    void Layout(UINT dpi, bool place);
    // Cuts from each control the part a neighbour covers; returns the part
    // left of each, in pixels.
    std::vector<int> CutOverlaps(UINT dpi, bool place);
    // Sets the largest font at which every text fits.
    void FitFont(UINT dpi, const std::vector<int>& uncovered, bool redraw);

    const forms::Form& m_form;
    HWND m_hwnd = nullptr;
    HWND m_tooltip = nullptr;
    std::vector<HWND> m_controls;
    Font m_font;
    Bitmap m_banner;
    DWORD m_style = 0;
    bool m_created = false;
};

// The program's message loop: dialog keys (Tab, arrows, Enter, Esc) go to
// the native window the message is aimed at. Returns when the last window
// has closed.
int RunMessageLoop();

} // namespace veldran::win32
