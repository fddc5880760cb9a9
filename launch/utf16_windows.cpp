/*
 * Converts between UTF-8 and the UTF-16 wide strings of the Windows API. Each direction makes two
 * calls: one with no buffer to learn the output size, then one into a string of exactly that size.
 * Input longer than INT_MAX is refused, because the API takes int lengths.
 */
#include "utf16.h"

#include <climits>

#include <windows.h>

namespace veldran {

std::optional<std::wstring> ToUtf16(std::string_view utf8, OnInvalid invalid)
{
    if (utf8.empty())
        return std::wstring();
    if (utf8.size() > static_cast<std::size_t>(INT_MAX))
        return std::nullopt;
    // With MB_ERR_INVALID_CHARS the size query fails on a bad sequence, so Reject yields nothing;
    // without the flag the conversion goes ahead.
    const DWORD flags = invalid == OnInvalid::Reject ? MB_ERR_INVALID_CHARS : 0;
    const int length = static_cast<int>(utf8.size());
    const int size = ::MultiByteToWideChar(CP_UTF8, flags, utf8.data(), length, nullptr, 0);
    // A size of zero means the conversion failed, for example on invalid input under Reject.
    if (size <= 0)
        return std::nullopt;
    std::wstring text(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, flags, utf8.data(), length, text.data(), size);
    return text;
}

std::string ToUtf8(std::wstring_view utf16)
{
    // Empty input, input too long for an int and a failed conversion all give the same empty
    // string.
    if (utf16.empty() || utf16.size() > static_cast<std::size_t>(INT_MAX))
        return {};
    const int length = static_cast<int>(utf16.size());
    const int size =
        ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), length, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return {};
    std::string text(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), length, text.data(), size, nullptr, nullptr);
    return text;
}

} // namespace veldran
