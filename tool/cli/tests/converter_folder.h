#pragma once

// A test with a fresh folder of its own, in which the real veldran.exe runs
// as a user runs it.

#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace veldran::cli::test {

class ConverterFolder : public testing::Test {
  protected:
    RunResult Run(const std::vector<std::string>& args) const
    {
        return RunConverter(args, m_folder.path());
    }
    std::filesystem::path operator/(const std::string& name) const { return m_folder / name; }

    TempFolder m_folder;
};

} // namespace veldran::cli::test
