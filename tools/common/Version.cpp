/*
 * Joins the program name with version, commit and build type.
 */
#include "common/Version.h"

namespace tools {

std::string VersionText(const std::string& program)
{
    return program + " " + RIZODAR7_VERSION + " (commit " + RIZODAR7_COMMIT + ", " + RIZODAR7_BUILD_TYPE + " build)";
}

}  // namespace tools
