#pragma once
#include <string>

namespace fuzzsupport {

// Makes a fresh temporary directory the working directory, once per process, and removes it with
// everything in it when the process exits normally. Returns its path.
const std::string& EnterScratchWorkDir();

}  // namespace fuzzsupport
