#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <json/value.h>

#include "testkit/ChildProcess.h"
#include "testkit/TempDir.h"
#include "fieldsim/Server.h"

namespace devhost_test {

using testkit::ChildProcess;
using testkit::CountOf;

using namespace std::chrono_literals;

// Upper bound for any one devhost run in these tests; runs end far sooner unless something hangs.
inline constexpr std::chrono::milliseconds kRunTimeout = 60s;

// A fresh directory for one run's files, removed with everything in it.
using Workspace = testkit::TempDir;

struct DeviceEntry {
    unsigned int dataId;
    std::uint16_t port;
    int mode = 1;
    std::string ip = "127.0.0.1";
};

// A config text for devices (on 127.0.0.1 unless they say otherwise) with the test build's plugin; `extra` is spliced into
// the top-level object (e.g. "\"controls\": [...]").
std::string ConfigText(const std::vector<DeviceEntry>& devices, const std::string& workdir, double period,
                       const std::string& extra = "");

std::unique_ptr<fieldsim::Server> StartSimulator(const fieldsim::RegisterValues& values, bool moving = false,
                                                 fieldsim::Fault fault = fieldsim::Fault::None);
fieldsim::RegisterValues Ramp(std::uint16_t first, std::uint16_t step);

// `devhost ARGS...` as a child.
std::unique_ptr<ChildProcess> StartDevhost(const std::vector<std::string>& args);

struct Finished {
    int status = -1;
    std::string out;
    std::string err;
};
// Runs devhost to its end with standard input closed; a run that outlives kRunTimeout fails the test.
Finished RunDevhost(const std::vector<std::string>& args);

// Every line of a journal file, parsed; a line that is not one JSON object fails the test.
std::vector<Json::Value> ReadJournal(const std::string& path);
std::vector<Json::Value> Select(const std::vector<Json::Value>& journal, unsigned int device, const std::string& call);
// Waits until the journal holds `count` lines of `device` and `call` after the first line of
// `afterCall` (or from the start when it is empty); false at the deadline.
bool WaitForJournal(const std::string& path, unsigned int device, const std::string& call, int count,
                    const std::string& afterCall = "");

std::vector<std::uint8_t> Bytes(const Json::Value& line);  // the "hex" member decoded
std::vector<int> Regs(const Json::Value& line);            // the "regs" member
std::vector<int> Words(const fieldsim::RegisterValues& values);
// The numbers after each "rNN|" group head of a printed record line.
std::vector<int> PrintedRegisters(const std::string& line);
std::vector<std::string> LinesWith(const std::string& text, const std::string& needle);

// Runs a shell command line as a child, for tests that need the shell's redirections and limits.
std::unique_ptr<ChildProcess> StartShell(const std::string& commandLine);
std::string DevhostProgram();

// A 63-byte record: data id, registers 50..75, device time.
std::vector<std::uint8_t> MakeRecord(std::uint32_t dataId, const fieldsim::RegisterValues& regs, int year, int month,
                                     int day, int hour, int minute, int second);
std::string Hex(const std::vector<std::uint8_t>& bytes);

// One row of a history database's table, in insertion order: device, time, bytes.
struct HistoryRow {
    unsigned int device;
    long long t;
    std::vector<std::uint8_t> data;
};
std::vector<HistoryRow> ReadHistory(const std::string& path);

}  // namespace devhost_test
