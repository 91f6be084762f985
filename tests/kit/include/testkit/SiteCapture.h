#pragma once
// Recording a devhost run against a fieldsim site on loopback: the pieces the capture tests share.

#include "testkit/ChildProcess.h"

#include <chrono>
#include <cstddef>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace testkit {

inline constexpr const char* kTcpdump = "/usr/bin/tcpdump";

// The ports of fieldsim's first `devices` "listening" lines, read with a bound; the lines before
// them go to `head` where one is given.
inline std::vector<int> ListeningPorts(ChildProcess& sim, std::size_t devices, std::string* head = nullptr)
{
    std::vector<int> ports;
    const std::regex listening(R"(fieldsim listening on 127\.0\.0\.1:(\d+).*)");
    for (int lines = 0; ports.size() < devices && lines < 50; ++lines) {
        const auto line = sim.readLine(std::chrono::seconds(10));
        if (!line) {
            break;
        }
        std::smatch match;
        if (std::regex_match(*line, match, listening)) {
            ports.push_back(std::stoi(match[1]));
        } else if (head != nullptr) {
            *head += *line + "\n";
        }
    }
    return ports;
}

// A devhost config polling one device on each of `ports` (data ids 1..N, mode 1) every 0.5 s.
inline std::string SiteConfig(const std::string& plugin, const std::string& workdir, const std::vector<int>& ports)
{
    std::ostringstream config;
    config << R"({"plugin": ")" << plugin << R"(", "period": 0.5, "workdir": ")" << workdir << R"(", "devices": [)";
    for (std::size_t i = 0; i < ports.size(); ++i) {
        config << (i ? ", " : "") << R"({"dataId": )" << i + 1 << R"(, "ip": "127.0.0.1", "port": )" << ports[i]
               << R"(, "settings": {"appSetting": {"b_mode": 1}}})";
    }
    config << "]}";
    return config.str();
}

// tcpdump recording loopback into `file`. Until tcpdump has set its filter, the kernel's ring
// takes every packet on lo, and on a machine busy with other loopback traffic the ring fills: the
// kernel counts those as dropped although none of them is ours. A slot of the ring is as long as
// the snap length, so 1,024 bytes (a Modbus TCP frame with its headers is at most about 400) in
// 64 MiB give some 58,000 slots instead of 128 at the default 256 KiB.
inline std::vector<std::string> TcpdumpOnLoopback(const std::string& file, const std::string& filter)
{
    return {kTcpdump, "-i", "lo", "--immediate-mode", "-U", "-s", "1024", "-B", "65536", "-w", file, filter};
}

// Waits, bounded, until a capturer says on standard error that it captures.
inline bool WaitForCapturing(ChildProcess& capturer, const std::string& text)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (capturer.err().find(text) != std::string::npos) {
            return true;
        }
        if (capturer.waitExit(std::chrono::milliseconds(20))) {
            return false;
        }
    }
    return false;
}

// Whether tcpdump's closing statistics say the kernel dropped nothing.
inline bool TcpdumpDroppedNothing(const std::string& err)
{
    return err.find("\n0 packets dropped by kernel") != std::string::npos;
}

}  // namespace testkit
