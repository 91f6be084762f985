#pragma once
#include <string>
#include <vector>

namespace devhost {

// The demo's closing hint: commands that work as printed from where the demo ran. The programs are
// named by the paths this devhost and its fieldsim have (build/devhost in a source tree, the
// installed ones otherwise), the sample config by the copy beside them: examples/ of the source
// tree a build folder sits in, or share/rizodar7/examples/ of an installation.
std::vector<std::string> NextSteps();

}  // namespace devhost
