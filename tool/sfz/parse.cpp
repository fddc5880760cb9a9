/*
 * Turns SFZ text into a flat list of regions. ReadFile blanks out comments and splits the text
 * into lines. ReadLine then walks each line, handing #define and #include to Directive, <headers>
 * to Header and name=value pairs to Opcode. Reader keeps the opcodes of the <control>, <global>,
 * <master> and <group> levels now in force; a <region> header copies them into a new region, whose
 * own opcodes follow, and the next header or Finish settles its sample path. An #include reads its
 * file through the caller's reader with this same state, so scope and defines carry across file
 * boundaries.
 */
#include "sfz/parse.h"

#include <algorithm>
#include <map>
#include <set>

namespace veldran::sfz {
namespace {

// sfizz stops at this depth too; it is what tells a runaway chain of
// #includes from a deep but finite one.
constexpr std::size_t kMaxIncludeDepth = 32;

// A bank's instrument holds at most 65533 zones beside its global zone and
// the terminal (bags are counted in 16 bits); a region is one zone or more.
constexpr std::size_t kMostRegions = 65533;

// Blanks within a line; '\n' is not among them because ReadFile splits the text at newlines before
// any of this scanning.
bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// The characters of header names, directive words, $NAME defines and opcode names: ASCII letters,
// digits and '_' only.
bool IsNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::string_view Trim(std::string_view s)
{
    while (!s.empty() && IsSpace(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsSpace(s.back()))
        s.remove_suffix(1);
    return s;
}

// Opcode names compare without regard to case, as sfizz compares them.
bool SameName(std::string_view a, std::string_view b)
{
    // The four-iterator std::equal is false when the lengths differ; only ASCII A to Z are
    // lowered, so every other byte must match exactly.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return (x >= 'A' && x <= 'Z' ? x - 'A' + 'a' : x) ==
               (y >= 'A' && y <= 'Z' ? y - 'A' + 'a' : y);
    });
}

// A copy with every backslash made a forward slash, e.g. Piano\C4.wav becomes Piano/C4.wav.
std::string Slashed(std::string_view path)
{
    std::string out(path);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

// Text of the file in a message: at most 40 bytes of it, so that a
// malformed line of a megabyte is one short line of error.
std::string Quoted(std::string_view s)
{
    constexpr std::size_t kMostQuoted = 40;
    if (s.size() <= kMostQuoted)
        return "\"" + std::string(s) + "\"";
    std::size_t cut = kMostQuoted;
    // A byte of the form 10xxxxxx continues a UTF-8 character, so the cut steps back to that
    // character's first byte: if a two-byte character takes bytes 39 and 40, cut becomes 39 and 39
    // bytes are shown before the dots.
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80)
        --cut; // not within a UTF-8 character
    return "\"" + std::string(s.substr(0, cut)) + "...\"";
}

// The text with its comments made blanks, newlines kept, so that every line
// keeps its number.
std::string WithoutComments(std::string_view text, const std::string& file)
{
    std::string out(text);
    std::size_t line = 1;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (out[i] == '\n')
            ++line;
        // A '/' that is the last byte, or is followed by neither '/' nor '*', is ordinary text.
        if (out[i] != '/' || i + 1 == out.size())
            continue;
        if (out[i + 1] == '/') {
            while (i < out.size() && out[i] != '\n')
                out[i++] = ' ';
            // Steps back onto the '\n' (or the end) so that the loop's ++i lands on it and the
            // next pass counts that newline.
            --i;
        } else if (out[i + 1] == '*') {
            const std::size_t opened = line;
            const std::size_t close = out.find("*/", i + 2);
            if (close == std::string::npos)
                throw SfzError({file, opened}, "/* comment never closed");
            // Newlines inside the block stay and are counted, so the lines after it keep their
            // numbers; every other byte, the markers included, becomes a blank.
            for (std::size_t j = i; j < close + 2; ++j) {
                if (out[j] == '\n')
                    ++line;
                else
                    out[j] = ' ';
            }
            i = close + 1;
        }
    }
    return out;
}

// Where an opcode's value ends: at a header, at the next `name=` after a
// blank (so that sample paths may hold spaces), or at the end of the line.
// Any word before '=' counts as a name here, so that a malformed one is
// reported rather than swallowed into the value.
std::size_t ValueEnd(std::string_view line, std::size_t from)
{
    // Example: scanning "my file.wav lokey=60", the word file.wav runs to a blank, not to '=', so
    // it stays in the value, while lokey reaches '=' and the value ends just before it, as "my
    // file.wav " (Opcode trims it).
    for (std::size_t i = from; i < line.size(); ++i) {
        // A '<' ends the value even inside a word, so a header may follow on the same line.
        if (line[i] == '<')
            return i;
        // Only a character right after a blank can start a name; the value's first character never
        // does.
        if (i == from || !IsSpace(line[i - 1]) || IsSpace(line[i]))
            continue;
        std::size_t j = i;
        while (j < line.size() && !IsSpace(line[j]) && line[j] != '=' && line[j] != '<')
            ++j;
        if (j < line.size() && line[j] == '=')
            return i;
    }
    return line.size();
}

std::string BaseName(const std::string& path)
{
    // Whatever follows the last '/' or '\', or the whole path when it has neither: kit/top.sfz
    // gives top.sfz.
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// None is the state before any header; Other is an unknown header, under which opcodes are
// dropped.
enum class Scope { None, Control, Global, Master, Group, Region, Other };

Scope ScopeOf(std::string_view header)
{
    // Matched exactly as written, so Region or GROUP count as Other, unlike opcode names, which
    // SameName compares without case.
    static const std::map<std::string_view, Scope> kScopes = {
        {"control", Scope::Control}, {"global", Scope::Global}, {"master", Scope::Master},
        {"group", Scope::Group},     {"region", Scope::Region},
    };
    const auto it = kScopes.find(header);
    return it == kScopes.end() ? Scope::Other : it->second;
}

// Holds all parse state for the top file and every file it includes: ReadFile runs once for the
// top file and again, nested, for each #include, and Finish closes the last region and moves the
// result out.
class Reader {
  public:
    // The top file is on the include stack by the name an #include in it
    // would give it: relative to its own folder.
    Reader(const IncludeReader& readInclude, const std::string& topFile)
        : m_readInclude(readInclude), m_includeStack{BaseName(topFile)}
    {
    }

    void ReadFile(std::string_view text, const std::string& file);
    SfzFile Finish();

  private:
    void ReadLine(std::string_view line, const SourcePlace& place);
    void Directive(std::string_view text, const SourcePlace& place);
    void Define(std::string_view rest, const SourcePlace& place);
    void Include(std::string_view rest, const SourcePlace& place);
    std::size_t Header(std::string_view line, std::size_t at, const SourcePlace& place);
    void Opcode(std::string_view rawName, std::string_view rawValue, const SourcePlace& place);
    void CloseRegion();
    void NoteSkipped(const std::string& key, const SourcePlace& place, const std::string& what);
    std::string Expand(std::string_view s) const;

    // Held by reference, so the reader function must outlive the Reader.
    const IncludeReader& m_readInclude;
    std::vector<std::string> m_includeStack; // files being read, for cycles
    // Keys without the '$'; the transparent std::less<> lets Expand look names up by string_view.
    std::map<std::string, std::string, std::less<>> m_defines;
    // The opcodes of each level now in force; a header clears its own level and the levels below
    // it, so a <group> forgets the previous group's opcodes but keeps the master's.
    std::vector<SfzOpcode> m_control, m_global, m_master, m_group;
    Scope m_scope = Scope::None;
    // True from a <region> header until the next header or Finish, so CloseRegion settles each
    // region's sample once.
    bool m_regionOpen = false;
    // Keys of skip messages already given: a header's name, or the empty key for opcodes before
    // any header.
    std::set<std::string> m_noted;
    SfzFile m_out;
};

void Reader::ReadFile(std::string_view text, const std::string& file)
{
    // A UTF-8 byte order mark is dropped at the start of each file, the top one and every include
    // alike.
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    const std::string clean = WithoutComments(text, file);
    std::string_view rest = clean;
    // Lines count from 1 in each file; the piece after the last newline, empty or not, is read as
    // the final line.
    for (std::size_t line = 1;; ++line) {
        const std::size_t nl = rest.find('\n');
        ReadLine(rest.substr(0, nl), {file, line});
        if (nl == std::string_view::npos)
            break;
        rest.remove_prefix(nl + 1);
    }
}

void Reader::ReadLine(std::string_view line, const SourcePlace& place)
{
    std::size_t pos = 0;
    while (true) {
        while (pos < line.size() && IsSpace(line[pos]))
            ++pos;
        if (pos == line.size())
            return;
        if (line[pos] == '#')
            return Directive(line.substr(pos), place);
        if (line[pos] == '<') {
            pos = Header(line, pos, place);
            continue;
        }
        std::size_t end = pos;
        while (end < line.size() && !IsSpace(line[end]) && line[end] != '=' && line[end] != '<')
            ++end;
        // A line such as "=5".
        if (end == pos)
            throw SfzError(place, "'=' with no opcode name before it");
        // E.g. "lokey 60" or "lokey =60": the name ends at a blank, not at '='.
        if (end == line.size() || line[end] != '=')
            throw SfzError(place, "expected name=value or a <header>, found " +
                                      Quoted(line.substr(pos, end - pos)));
        const std::size_t valueEnd = ValueEnd(line, end + 1);
        // The raw value runs from after '=' to ValueEnd, blanks included.
        Opcode(line.substr(pos, end - pos), line.substr(end + 1, valueEnd - end - 1), place);
        pos = valueEnd;
    }
}

void Reader::Directive(std::string_view text, const SourcePlace& place)
{
    // The word is '#' plus the name characters after it, so "#includes" is one unknown word, and
    // the match is case-sensitive.
    std::size_t end = 1;
    while (end < text.size() && IsNameChar(text[end]))
        ++end;
    const std::string_view word = text.substr(0, end);
    if (word == "#define")
        return Define(Trim(text.substr(end)), place);
    if (word == "#include")
        return Include(Trim(text.substr(end)), place);
    throw SfzError(place, "unknown directive " + Quoted(word));
}

void Reader::Define(std::string_view rest, const SourcePlace& place)
{
    std::size_t end = 1;
    while (end < rest.size() && IsNameChar(rest[end]))
        ++end;
    // Refused without a leading '$', with an empty name, or when the name runs into something
    // other than a blank, as in "$A-B 1"; a later #define of the same name replaces the value.
    if (rest.empty() || rest[0] != '$' || end == 1 || (end < rest.size() && !IsSpace(rest[end])))
        throw SfzError(place, "#define needs a $NAME of letters, digits and '_', found " +
                                  Quoted(rest.substr(0, rest.find_first_of(" \t"))));
    // Stored as written: Expand inserts it without expanding again, so a $NAME inside a defined
    // value stays literal.
    m_defines[std::string(rest.substr(1, end - 1))] = std::string(Trim(rest.substr(end)));
}

void Reader::Include(std::string_view rest, const SourcePlace& place)
{
    // With fewer than two characters there is no room for a closing quote; close is then 0 and
    // fails the close < 2 test, which also refuses an empty "" path.
    const std::size_t close = rest.size() < 2 ? 0 : rest.find('"', 1);
    if (rest.empty() || rest[0] != '"' || close == std::string_view::npos || close < 2 ||
        !Trim(rest.substr(close + 1)).empty())
        throw SfzError(place, "#include needs one \"path\", found " + Quoted(rest));
    // Slashed before the cycle check, so a\b.sfz and a/b.sfz count as the same file.
    const std::string path = Slashed(rest.substr(1, close - 1));
    if (std::find(m_includeStack.begin(), m_includeStack.end(), path) != m_includeStack.end())
        throw SfzError(place, "#include " + Quoted(path) + " includes itself");
    // The stack holds the top file plus each open include: once it reaches 33, that is 32 nested
    // includes below the top, any further one is refused.
    if (m_includeStack.size() > kMaxIncludeDepth)
        throw SfzError(place, "#include " + Quoted(path) + " nested deeper than " +
                                  std::to_string(kMaxIncludeDepth) + " files");
    const std::optional<std::string> text = m_readInclude(path);
    if (!text)
        throw SfzError(place, "#include " + Quoted(path) + ": no such file");
    // The included file reads with the same scope, levels and defines, so a header in it stays in
    // force for the rest of the including file.
    m_includeStack.push_back(path);
    ReadFile(*text, path);
    m_includeStack.pop_back();
}

// Reads the header at `at`, returns where the line goes on.
std::size_t Reader::Header(std::string_view line, std::size_t at, const SourcePlace& place)
{
    std::size_t end = at + 1;
    while (end < line.size() && IsNameChar(line[end]))
        ++end;
    const std::string name(line.substr(at + 1, end - at - 1));
    if (name.empty())
        throw SfzError(place, "'<' with no header name after it");
    // The name must be closed by '>' at once, so "<region >" is refused.
    if (end == line.size() || line[end] != '>')
        throw SfzError(place, "header <" + name + " not closed by '>'");
    // Any header ends the open region, an unknown one too, before the scope changes.
    CloseRegion();
    m_scope = ScopeOf(name);
    switch (m_scope) {
    case Scope::Control: // a new <control> starts a new default_path, as in sfizz
        std::erase_if(m_control,
                      [](const SfzOpcode& o) { return SameName(o.first, "default_path"); });
        break;
    case Scope::Global:
        // A new <global> starts every lower level over, as a new <master> does for groups.
        m_global.clear();
        m_master.clear();
        m_group.clear();
        break;
    case Scope::Master:
        m_master.clear();
        m_group.clear();
        break;
    case Scope::Group:
        m_group.clear();
        break;
    case Scope::Region: {
        // Refused as soon as the count passes what a bank holds, before the
        // regions of a runaway file fill memory.
        if (m_out.regions.size() == kMostRegions)
            throw SfzError(place, "more than " + std::to_string(kMostRegions) +
                                      " regions, more than a bank can hold");
        SfzRegion& r = m_out.regions.emplace_back();
        // Inherited opcodes go in from the widest level to the narrowest, and the region's own
        // come after, so Find, searching from the end, sees the narrowest one first.
        for (const auto* level : {&m_control, &m_global, &m_master, &m_group})
            r.opcodes.insert(r.opcodes.end(), level->begin(), level->end());
        r.place = place;
        m_regionOpen = true;
        break;
    }
    default:
        // Keyed by header name, so each unknown header is reported once, at its first place.
        NoteSkipped(name, place, "<" + name + "> headers skipped");
    }
    return end + 1;
}

void Reader::Opcode(std::string_view rawName, std::string_view rawValue, const SourcePlace& place)
{
    // Defines are expanded in names too and the check comes after, so an undefined $NAME left in a
    // name is refused.
    std::string name = Expand(rawName);
    if (!std::all_of(name.begin(), name.end(), IsNameChar))
        throw SfzError(place,
                       "opcode name " + Quoted(name) + " holds more than letters, digits and '_'");
    // The value is trimmed before expansion, so blanks at the ends of a defined value are kept.
    SfzOpcode opcode{std::move(name), Expand(Trim(rawValue))};
    switch (m_scope) {
    case Scope::None:
        // The empty key makes this a single message for all such opcodes, across every file.
        return NoteSkipped("", place, "opcodes before the first header skipped");
    case Scope::Other:
        // Silent: the unknown header was already noted.
        return;
    case Scope::Control:
        return m_control.push_back(std::move(opcode));
    case Scope::Global:
        return m_global.push_back(std::move(opcode));
    case Scope::Master:
        return m_master.push_back(std::move(opcode));
    case Scope::Group:
        return m_group.push_back(std::move(opcode));
    case Scope::Region:
        return m_out.regions.back().opcodes.push_back(std::move(opcode));
    }
}

// The sample path is settled when its region ends, with the default_path in
// force then: sfizz builds its regions at that point too.
void Reader::CloseRegion()
{
    if (!m_regionOpen)
        return;
    m_regionOpen = false;
    auto& opcodes = m_out.regions.back().opcodes;
    // The last sample opcode, matched without case, inherited or the region's own, is the one in
    // force.
    const auto sample = std::find_if(opcodes.rbegin(), opcodes.rend(), [](const SfzOpcode& o) {
        return SameName(o.first, "sample");
    });
    if (sample == opcodes.rend() || sample->second.starts_with('*'))
        return; // none, or one of the player's own generators
    const auto path = std::find_if(m_control.rbegin(), m_control.rend(), [](const SfzOpcode& o) {
        return SameName(o.first, "default_path");
    });
    // The last default_path is joined as plain text with no separator added, then the whole path
    // is slashed.
    if (path != m_control.rend())
        sample->second.insert(0, path->second);
    sample->second = Slashed(sample->second);
}

void Reader::NoteSkipped(const std::string& key, const SourcePlace& place, const std::string& what)
{
    // insert reports true only for a key not yet in the set, so repeats add nothing.
    if (m_noted.insert(key).second)
        m_out.skipped.push_back(place.Text() + ": " + what);
}

// Each $NAME defined so far by its value; any other '$' stays as written.
std::string Reader::Expand(std::string_view s) const
{
    std::string out;
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t dollar = s.find('$', i);
        out.append(s.substr(i, dollar - i));
        if (dollar == std::string_view::npos)
            break;
        std::size_t end = dollar + 1;
        // The name is the longest run of name characters: with VEL defined, "$VEL0" looks up VEL0
        // and, being undefined, stays "$VEL0"; a '$' with nothing after it also stays, since
        // Define never stores an empty name.
        while (end < s.size() && IsNameChar(s[end]))
            ++end;
        const auto it = m_defines.find(s.substr(dollar + 1, end - dollar - 1));
        out.append(it != m_defines.end() ? std::string_view(it->second)
                                         : s.substr(dollar, end - dollar));
        i = end;
    }
    return out;
}

SfzFile Reader::Finish()
{
    // The last region has no header after it to close it.
    CloseRegion();
    return std::move(m_out);
}

} // namespace

std::optional<std::string_view> SfzRegion::Find(std::string_view name) const
{
    // Exact, case-sensitive comparison, unlike SameName.
    const auto it = std::find_if(opcodes.rbegin(), opcodes.rend(),
                                 [&](const SfzOpcode& o) { return o.first == name; });
    if (it == opcodes.rend())
        return std::nullopt;
    // A view into this region's string, good only while its opcodes are unchanged.
    return std::string_view(it->second);
}

SfzFile ParseSfz(std::string_view text, const std::string& fileName,
                 const IncludeReader& readInclude)
{
    Reader reader(readInclude, fileName);
    reader.ReadFile(text, fileName);
    return reader.Finish();
}

std::optional<int> NoteNumber(std::string_view value)
{
    if (value.empty())
        return std::nullopt;
    int number = 0;
    // Digits only: at most three and 0 to 127, so "060" gives 60 but "0060" and "128" give
    // nothing.
    if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        if (value.size() > 3)
            return std::nullopt;
        for (const char c : value)
            number = number * 10 + (c - '0');
        return number <= 127 ? std::optional<int>(number) : std::nullopt;
    }
    static constexpr int kSemitones[] = {9, 11, 0, 2, 4, 5, 7}; // a b c d e f g
    // Setting bit 0x20 lowers an ASCII capital, so C4 and c4 read the same.
    const char letter = static_cast<char>(value[0] | 0x20);
    if (letter < 'a' || letter > 'g')
        return std::nullopt;
    number = kSemitones[letter - 'a'];
    value.remove_prefix(1);
    if (!value.empty() && value[0] == '#') {
        ++number;
        value.remove_prefix(1);
    } else if (!value.empty() && (value[0] == 'b' || value[0] == 'B')) {
        --number;
        value.remove_prefix(1);
    }
    // The octave is -1 or a single digit; "c10" gives nothing.
    int octave = 0;
    if (value == "-1")
        octave = -1;
    else if (value.size() == 1 && value[0] >= '0' && value[0] <= '9')
        octave = value[0] - '0';
    else
        return std::nullopt;
    // Octave -1 starts at 0: "c#4" gives 0 + 1 + 5 × 12 = 61, "bb3" 11 - 1 + 48 = 58, "g9" 7 + 120
    // = 127, while "cb-1" gives -1 and "b9" 131, both refused.
    number += (octave + 1) * 12;
    if (number < 0 || number > 127)
        return std::nullopt;
    return number;
}

} // namespace veldran::sfz
