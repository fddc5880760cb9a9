#pragma once

// Command lines the converter must refuse as usage errors: the parser's
// tests and the process-level tests both go through this one table.

#include <string>
#include <vector>

namespace veldran::cli::test {

inline const std::vector<std::vector<std::string>> kRejectedLines = {
    {},
    {"q", "a.sf2"},
    {"-nw", "a.sf2"},
    {"d"},
    {"d", "-nw"},
    {"dd", "a.sf2"},
    {"d", "-zz", "a.sf2"},
    // switches of the other verb
    {"d", "-i", "a.sf2"},
    {"c", "-nw", "a.txt"},
    {"c", "-ulg", "a.txt"},
    // -p with something that is not a whole number of halftones
    {"c", "-p-1", "a.txt"},
    {"c", "-px", "a.txt"},
    {"c", "-p3x", "a.txt"},
    {"c", "-p128", "a.txt"},
    {"c", "-p99999999999", "a.txt"},
    {"c", "-", "a.txt"},
    {"c", "-nbx", "a.txt"},
    // -z with something that is not a quality from 0 to 10, or for the other verb
    {"c", "-z11", "a.txt"},
    {"c", "-zq", "a.txt"},
    {"c", "-z-1", "a.txt"},
    {"d", "-z", "a.sf2"},
    // l, x and m: switches of another verb, both collision rules, no bank to merge
    {"l", "-nb", "a.sf2"},
    {"x", "-json", "a.sf2"},
    {"x"},
    {"m", "-0", "o.sf2", "a.sf2"},
    {"m", "-r", "-L", "o.sf2", "a.sf2"},
    {"m", "o.sf2"},
    // -q is a switch of every verb, no verb itself; the version is asked alone
    {"-q", "a.sf2"},
    {"l", "-q"},
    {"c", "--version", "a.txt"},
};

} // namespace veldran::cli::test
