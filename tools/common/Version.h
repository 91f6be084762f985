#pragma once
#include <string>

namespace tools {

// "devhost 1.0.0 (commit 0123456789ab, RelWithDebInfo build)": the program, the project's version,
// the git commit CMake configured the build from ("unknown" outside a checkout) and the build type.
std::string VersionText(const std::string& program);

}  // namespace tools
