#pragma once

// The verbs, one row each: the letter typed, the switches it takes, its part
// of the usage text and the handler that does its work. A new verb is a new
// row; a row without a handler, or a Verb without a row, fails to build.

#include "cli/command_line.h"
#include "cli/file_names.h"

#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace veldran::cli {

// Where a handler does its work, one file at a time: the program prints the
// line `work` returns, or the failure it throws or `target` carries, and
// shows how far the file is while it runs.
class FileWork {
  public:
    virtual ~FileWork() = default;
    // With `target.error` set, `work` is not called and the file fails.
    virtual void Do(const FileTarget& target, const std::function<std::string()>& work) = 0;
};

struct VerbSpec {
    Verb verb;
    std::string_view letter; // as typed, in any case
    // Applies one of the verb's switches, lower-cased; false when it is none.
    bool (*applySwitch)(std::string_view lowered, Arguments& arguments);
    // Refuses switches and files that do not go together (UsageError), once
    // all are read; `switches` are the verb's own, as typed.
    void (*check)(const Arguments& arguments, std::span<const std::string> switches);
    std::string_view synopsis; // lines without "veldran.exe ", each ending in '\n'
    std::string_view help;     // what it does and its switches
    bool manyLines;            // a file's report is many lines (a listing), printed as it is
    void (*handle)(const Arguments& arguments, FileWork& files);
};

const VerbSpec& SpecOf(Verb verb);
std::span<const VerbSpec> AllVerbs();

} // namespace veldran::cli
