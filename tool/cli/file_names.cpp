/*
 * Turns command-line file arguments into file paths, matching wildcards in one folder and
 * accepting a plain name whose case differs if exactly one file fits. ResolveFileArguments tries
 * ever longer runs of arguments joined by spaces, so a name the shell split at its spaces is put
 * back together. FilesNamedBy decides what one candidate names, and FilesMatching lists its
 * folder. Arguments that name nothing are kept with a reason. IsContainedRelativePath separately
 * checks that a relative path stays below its folder and avoids names Windows refuses.
 */
#include "cli/file_names.h"

#include "bank/select.h"
#include "cli/utf8_path.h"
#include "text/lexing.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace veldran::cli {

namespace fs = std::filesystem;

namespace {

bool IsSeparator(char c)
{
#ifdef _WIN32
    // On Windows either slash ends a folder, so the name part starts after both kinds.
    return c == '/' || c == '\\';
#else
    return c == '/';
#endif
}

bool IsRegularFile(const fs::path& p)
{
    std::error_code ec;
    // The error_code overload turns a missing or unreadable path into false instead of throwing.
    return fs::is_regular_file(p, ec);
}

std::string Join(const std::vector<std::string>& parts, std::size_t first, std::size_t last)
{
    // Needs first <= last < parts.size(); ["My","Bank.sf2"] with 0 and 1 gives "My Bank.sf2".
    std::string joined = parts[first];
    for (std::size_t i = first + 1; i <= last; ++i)
        joined += ' ' + parts[i];
    return joined;
}

std::string WhyNothing(const std::string& argument)
{
    if (IsPattern(argument))
        return "no file matches this pattern";
    std::error_code ec;
    if (fs::is_directory(PathFromUtf8(argument), ec))
        return "is a folder, not a file";
    return "no such file";
}

std::vector<std::string> FilesMatching(const std::string& argument);

} // namespace

bool IsPattern(std::string_view argument)
{
    std::size_t nameStart = argument.size();
    while (nameStart > 0 && !IsSeparator(argument[nameStart - 1]))
        --nameStart;
    return argument.find_first_of("*?", nameStart) != std::string_view::npos;
}

bool MatchesPattern(std::string_view pattern, std::string_view name)
{
    return bank::MatchesWildcards(pattern, name, bank::WildcardUnit::Utf8Character);
}

std::vector<std::string> FilesNamedBy(const std::string& argument)
{
    if (!IsPattern(argument)) {
        if (IsRegularFile(PathFromUtf8(argument)))
            return {argument};
        // As on DOS, A.SF2 names a.sf2 where the file system tells them
        // apart, as long as only one file answers to it.
        std::vector<std::string> sameButCase = FilesMatching(argument);
        // No match or several case variants both give an empty result, so an ambiguous name counts
        // as not found.
        if (sameButCase.size() != 1)
            sameButCase.clear();
        return sameButCase;
    }
    return FilesMatching(argument);
}

namespace {

std::vector<std::string> FilesMatching(const std::string& argument)
{
    std::size_t nameStart = argument.size();
    while (nameStart > 0 && !IsSeparator(argument[nameStart - 1]))
        --nameStart;
    const std::string folderPrefix = argument.substr(0, nameStart); // keeps its separator
    const std::string pattern = argument.substr(nameStart);
    // An argument ending in a separator names a folder, not files.
    if (pattern.empty())
        return {};
    // Dot names are skipped unless the pattern itself starts with a dot.
    const bool matchHidden = pattern[0] == '.';

    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(folderPrefix.empty() ? fs::path(".") : PathFromUtf8(folderPrefix),
                              ec);
    // A folder that cannot be opened or read ends the loop with what was found so far, without
    // throwing.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = Utf8(it->path().filename());
        if (name.empty() || (name[0] == '.' && !matchHidden))
            continue;
        std::error_code typeError;
        if (!it->is_regular_file(typeError) || !MatchesPattern(pattern, name))
            continue;
        names.push_back(name);
    }
    // Sorting gives a fixed order whatever order the folder listing returns.
    std::sort(names.begin(), names.end());
    for (auto& name : names)
        name = folderPrefix + name;
    return names;
}

} // namespace

std::vector<FileTarget> ResolveFileArguments(const std::vector<std::string>& arguments)
{
    std::vector<FileTarget> targets;
    std::size_t i = 0;
    while (i < arguments.size()) {
        bool found = false;
        // Shortest run first: for My and Bank.sf2, if "My" names nothing, "My Bank.sf2" is tried,
        // and the first run that names anything is consumed.
        for (std::size_t last = i; last < arguments.size() && !found; ++last) {
            const std::string candidate = Join(arguments, i, last);
            const std::vector<std::string> files = FilesNamedBy(candidate);
            if (files.empty())
                continue;
            for (const auto& file : files)
                targets.push_back({file, {}});
            i = last + 1;
            found = true;
        }
        // Only the run's first argument is reported and skipped, so the next argument gets its own
        // try.
        if (!found) {
            targets.push_back({arguments[i], WhyNothing(arguments[i])});
            ++i;
        }
    }
    return targets;
}

} // namespace veldran::cli

namespace veldran::cli {

namespace {

bool IsReservedWindowsName(std::string_view component)
{
    // The part before the first dot, without trailing spaces and lowercased, is compared, so
    // "NUL.txt" and "Con " both count as reserved.
    std::string stem(component.substr(0, component.find('.')));
    while (!stem.empty() && stem.back() == ' ')
        stem.pop_back();
    for (auto& c : stem)
        c = text::LowerChar(c);
    static const char* const reserved[] = {"con", "prn", "aux", "nul", "conin$", "conout$"};
    for (const char* r : reserved)
        if (stem == r)
            return true;
    // Matches names like com1 or LPT3: four characters ending in a digit.
    return stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) &&
           stem[3] >= '0' && stem[3] <= '9';
}

} // namespace

bool IsContainedRelativePath(std::string_view path)
{
    // A leading slash makes the path absolute, and an empty path names nothing.
    if (path.empty() || path.front() == '/')
        return false;
    std::size_t start = 0;
    // The <= makes a trailing slash produce a final empty component, so "a/" is rejected.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        const std::string_view component = path.substr(start, end - start);
        if (component.empty() || component == "." || component == "..")
            return false;
        for (const char c : component)
            if (std::string_view("\\:<>\"|?*").find(c) != std::string_view::npos ||
                static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
                return false;
        // Windows drops a trailing dot or space from names, so such a name would not stay as
        // written.
        if (component.back() == '.' || component.back() == ' ' || IsReservedWindowsName(component))
            return false;
        start = end + 1;
    }
    return true;
}

} // namespace veldran::cli
