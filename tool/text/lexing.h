#pragma once

// Small pieces of lexing that the text reader's parts share.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace veldran::text {

inline bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

inline std::string_view Trim(std::string_view text)
{
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

inline char LowerChar(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

inline std::string Lowered(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower)
        c = LowerChar(c);
    return lower;
}

// Equal but for ASCII case: keys and keywords are matched this way.
inline bool SameWord(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (LowerChar(a[i]) != LowerChar(b[i]))
            return false;
    }
    return true;
}

// The words of `text`, split at blanks and tabs.
inline std::vector<std::string_view> Words(std::string_view text)
{
    std::vector<std::string_view> words;
    words.reserve(4);
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        const std::size_t start = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\t')
            ++i;
        if (i > start)
            words.push_back(text.substr(start, i - start));
    }
    return words;
}

} // namespace veldran::text
