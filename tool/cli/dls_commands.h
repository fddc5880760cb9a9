#pragma once

// The program's side of DLS files: reading one for the listing and for a
// compile into a bank (the waves' points read from the file in slices as
// the bank is written).

#include "cli/audio.h"
#include "cli/command_line.h"
#include "text/conversion.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace veldran::cli {

bool IsDlsFile(const std::string& path);

// l FILE.dls: tables, or one line of JSON with -json.
std::string ListDlsFile(const std::string& path, const Arguments& arguments);

// c FILE.dls: what the compile needs in place of a text and its audio files.
struct DlsCompile {
    text::ParsedText parsed;
    std::vector<text::WaveformShape> shapes;
    // Hands waveform w's points to the sink in slices.
    std::function<void(std::size_t w, const PointSink& sink)> points;
    std::vector<std::string> waves; // per waveform, what it is, for messages
    std::string report;
    std::string summary; // ", 3 instruments, 12 regions, ..." for the line printed
};
// `name` is the DLS file's base name.
DlsCompile ReadDlsForCompile(const std::string& path, const std::string& name);

// d -dls: bank.sf2 -> bank.dls and bank-dls.txt beside it.
std::string ExportDlsFile(const std::string& path, const Arguments& arguments);

// The name of the import's report beside the bank.
std::string DlsReportName(const std::string& name);

} // namespace veldran::cli
