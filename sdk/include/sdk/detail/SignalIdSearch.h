#pragma once
#include <unistd.h>

#include <string>
#include <vector>

namespace sdk {
namespace detail {

// The signal-ID files a mode-1 device looks for, relative to the working directory, in the order
// it tries them: ./ini/ before ./ini/rarovu/, in each the data id before the device type, and for
// each name .yaml before .ini.
inline std::vector<std::string> SignalIdCandidates(const std::string& dataIdText, const std::string& deviceType)
{
    std::vector<std::string> names;
    for (const char* dir : {"./ini/", "./ini/rarovu/"}) {
        for (const std::string* base : {&dataIdText, &deviceType}) {
            for (const char* ext : {".yaml", ".ini"}) {
                names.push_back(dir + *base + ext);
            }
        }
    }
    return names;
}

// The first existing candidate, relative to the working directory, or the empty text.
inline std::string FindSignalIdFile(const std::string& dataIdText, const std::string& deviceType)
{
    for (const std::string& name : SignalIdCandidates(dataIdText, deviceType)) {
        if (::access(name.c_str(), F_OK) == 0) {
            return name;
        }
    }
    return {};
}

// Whether the device reads the signal-ID file it found: an INI file is read, a YAML one is not.
inline bool SignalIdFileIsRead(const std::string& fileName)
{
    const std::string ini = ".ini";
    return fileName.size() >= ini.size() && fileName.compare(fileName.size() - ini.size(), ini.size(), ini) == 0;
}

}  // namespace detail
}  // namespace sdk
