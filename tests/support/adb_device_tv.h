#pragma once

#include <string>
#include <vector>

namespace tovana::test::adb {

// Writes the TV's programs into tv + "/bin" and makes its folders (am/, the
// file system fs/ with /data/local/tmp).
void writeTvPrograms(const std::string& tv);

// The environment the TV's shell runs in: its programs first on PATH, $TV.
std::vector<std::string> tvEnvironment(const std::string& tv);

}  // namespace tovana::test::adb
