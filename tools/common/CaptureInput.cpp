/*
 * Tells packet captures from other input files and turns them into polls, with RIZODAR7_CAPTURES
 * deciding at compile time who does the work. With it, both jobs go to the journal library;
 * without it, a local check of the first four bytes still recognises a capture, and reading one
 * always throws.
 */
#include "common/CaptureInput.h"

#include <cstdint>
#include <cstring>
#include <fstream>

#include "common/Error.h"
#include "common/journal/JournalFile.h"

namespace tools {
namespace {

#ifndef RIZODAR7_CAPTURES
// pcap in either byte order, micro- or nanosecond stamps, and the pcapng section header block.
bool HasCaptureMagic(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    unsigned char magic[4] = {};
    file.read(reinterpret_cast<char*>(magic), sizeof magic);
    // A file that cannot be opened or holds fewer than four bytes ends here as no capture.
    if (file.gcount() != sizeof magic) {
        return false;
    }
    // Compared in file order, byte by byte, so the host's own byte order does not matter.
    static const unsigned char kMagics[][4] = {{0xa1, 0xb2, 0xc3, 0xd4},
                                               {0xd4, 0xc3, 0xb2, 0xa1},
                                               {0xa1, 0xb2, 0x3c, 0x4d},
                                               {0x4d, 0x3c, 0xb2, 0xa1},
                                               {0x0a, 0x0d, 0x0d, 0x0a}};
    for (const auto& known : kMagics) {
        if (std::memcmp(magic, known, sizeof magic) == 0) {
            return true;
        }
    }
    return false;
}
#endif

}  // namespace

bool ReadsPacketCaptures()
{
#ifdef RIZODAR7_CAPTURES
    return true;
#else
    return false;
#endif
}

bool IsPacketCaptureFile(const std::string& path)
{
#ifdef RIZODAR7_CAPTURES
    return journal::IsPacketCapture(path);
#else
    return HasCaptureMagic(path);
#endif
}

journal::CapturedPolls ReadCapture(const std::string& path, const std::string& option)
{
#ifdef RIZODAR7_CAPTURES
    try {
        return journal::ReadCapturedPolls(path);
    } catch (const journal::JournalError& e) {
        // Only JournalError is translated, gaining the option's name and the usage exit status;
        // other exceptions pass through unchanged.
        throw Error(kExitUsage, option + ": " + e.what());
    }
#else
    throw Error(kExitUsage, option + ": " + path +
                                " is a packet capture; this build reads no packet captures (it was built without "
                                "the capture reader, RIZODAR7_CAPTURES=OFF); read it with a native build");
#endif
}

}  // namespace tools
