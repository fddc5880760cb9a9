#pragma once

// Turning the file arguments into files: wildcard patterns are expanded here,
// on every platform, as DOS tools do; names that arrived split at their spaces
// are put back together.

#include <string>
#include <string_view>
#include <vector>

namespace veldran::cli {

// `*` matches any run of characters, `?` exactly one (one UTF-8 character,
// not one byte). Letters match without regard to case, ASCII only: DOS
// tools match that way, and a user who types *.SF2 means bank.sf2 too.
bool MatchesPattern(std::string_view pattern, std::string_view name);

bool IsPattern(std::string_view argument);

// The files one argument (or run of arguments) names: the file itself, or
// every regular file in the pattern's folder whose name matches, sorted by
// name. Wildcards count only in the last component of the path. Hidden names
// (a leading '.') match only a pattern that begins with '.'. A plain name that
// does not exist as written names the one file that matches it but for case,
// if there is exactly one.
std::vector<std::string> FilesNamedBy(const std::string& argument);

// One item of work: a file to process, or an argument that names nothing,
// with the reason.
struct FileTarget {
    std::string path;  // as the user wrote it (joined where it was split)
    std::string error; // empty when `path` names a file
};

// Resolves the file arguments in order. At each position the shortest run of
// arguments that, joined by single spaces, names a file or is a pattern that
// matches names the files to process; a run of one is tried first, so that
// arguments that name files each are never joined. An argument from which no
// run names anything is reported on its own, and the next one starts afresh.
std::vector<FileTarget> ResolveFileArguments(const std::vector<std::string>& arguments);

} // namespace veldran::cli

namespace veldran::cli {

// True when `path` ('/'-separated) stays inside the folder it is relative to
// on every platform: not empty, not absolute, no empty, "." or ".."
// component, no character Windows forbids in a name (\ : < > " | ? *) nor a
// control character, and no component that Windows reserves (CON, NUL, COM1
// ... with or without an extension) or silently alters (a trailing dot or
// space).
bool IsContainedRelativePath(std::string_view path);

} // namespace veldran::cli
