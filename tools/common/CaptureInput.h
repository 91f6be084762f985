#pragma once
// Where devhost and fieldsim take a packet capture as a recorded run. A build without the capture
// reader (a cross build, where libtins is not installed) still knows a capture when it sees one, so
// that it can say it reads none instead of reading the file as a journal.
#include <string>

#include "common/journal/capture/CapturedPolls.h"

namespace tools {

// Whether this build was made with the capture reader.
bool ReadsPacketCaptures();

// True when the file starts with the magic of a pcap or pcapng file, in every build.
bool IsPacketCaptureFile(const std::string& path);

// The capture read into polls. Throws tools::Error (exit 2) "OPTION: PATH: reason" for a capture
// that cannot be read, and "OPTION: PATH is a packet capture; this build reads no packet captures
// (...)" in a build without the reader.
journal::CapturedPolls ReadCapture(const std::string& path, const std::string& option);

}  // namespace tools
