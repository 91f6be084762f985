// No silent loss of output: a journal that cannot be written, a history database that is read-only,
// locked or corrupt, and a standard output closed under the run.
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>
#include <json/reader.h>

#include "Harness.h"
#include "common/journal/RecordedPolls.h"

namespace devhost_test {
namespace {

// Makes one of devhost's outputs fail while it polls a simulated device, then checks that the exit
// status, standard error and the summary all tell of it. The failures are real ones: /dev/full, a
// tiny or read-only tmpfs, a second SQLite connection holding a lock, overwritten database bytes
// and a pipe whose reader leaves. DevhostOutput gives a test one device.
// DevhostJournalOfSeveralDevices runs four devices into one journal and checks that it is complete
// after an orderly end and has whole polls after a kill.
constexpr unsigned int kDevice = 12;

// A small tmpfs of its own, so that a full or read-only disk is real. Only root may mount one.
class SmallDisk {
public:
    // A failed mount is no error here: the directory exists either way, and the caller asks
    // mounted() whether to skip or to go another way.
    SmallDisk(const std::string& dir, const char* size) : dir_(dir)
    {
        std::filesystem::create_directories(dir);
        // The size goes in as a tmpfs mount option, such as "size=16k".
        mounted_ = ::mount("tmpfs", dir.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0;
    }
    // MNT_DETACH takes the mount out of the tree even if a file on it is still open. A SmallDisk
    // is local to its test, so it goes before the fixture's workspace that contains the directory.
    ~SmallDisk()
    {
        if (mounted_) {
            ::umount2(dir_.c_str(), MNT_DETACH);
        }
    }
    bool mounted() const { return mounted_; }
    // A remount keeps the files, so a database written before is still there. The kernel ignores
    // source and type for it, hence the null pointers.
    bool makeReadOnly() { return ::mount(nullptr, dir_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0; }

private:
    std::string dir_;
    bool mounted_ = false;
};

class DevhostOutput : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The simulator comes first because the config needs its port.
        sim = StartSimulator(Ramp(5, 5));
        config = ws.write("devices.json", ConfigText({{kDevice, sim->port()}}, ws.path(""), 0.02));
    }

    // Declared first and so destroyed last: the simulator is gone before the workspace.
    Workspace ws;
    std::unique_ptr<fieldsim::Server> sim;
    std::string config;
};

TEST_F(DevhostOutput, JournalOnDevFullEndsTheRunWithStatusOne)
{
    // No --rounds and no --duration: the failing journal alone ends the run.
    const Finished run = RunDevhost({"run", config, "--journal", "/dev/full"});
    EXPECT_EQ(run.status, 1);
    // /dev/full accepts being opened and fails each write with ENOSPC, so this is the error of a
    // write and not of opening the journal.
    EXPECT_NE(run.err.find("devhost: journal /dev/full: cannot be written: No space left on device"), std::string::npos)
        << run.err;
    EXPECT_NE(run.out.find("summary: stopped, the journal /dev/full: cannot be written"), std::string::npos) << run.out;
}

TEST_F(DevhostOutput, JournalOnAFullDiskKeepsOnlyWholeLines)
{
    SmallDisk disk(ws.path("disk"), "16k");
    if (!disk.mounted()) {
        GTEST_SKIP() << "mounting a tmpfs needs root";
    }
    const std::string journal = ws.path("disk/j.jsonl");
    // Without --rounds or --duration the run goes on until the 16 KiB are used up.
    const Finished run = RunDevhost({"run", config, "--journal", journal});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("journal " + journal + ": cannot be written: No space left on device"), std::string::npos)
        << run.err;
    std::ifstream in(journal, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Shows that writing worked for a while before it failed, and keeps back() below from being
    // called on an empty string.
    ASSERT_GT(bytes.size(), 1000u) << "the journal took lines until the disk was full";
    // The write that hits the limit may fit only in part; no such fragment may stay in the file.
    EXPECT_EQ(bytes.back(), '\n') << "the last line is cut short";
    EXPECT_FALSE(ReadJournal(journal).empty());  // every line is one JSON object
}

TEST_F(DevhostOutput, ReadOnlyHistoryDatabaseIsRefusedAtTheStart)
{
    SmallDisk disk(ws.path("disk"), "1m");
    const std::string db = ws.path("disk/history.db");
    // Creates a valid database first, so that the second run can only object to its being
    // read-only.
    const Finished first = RunDevhost({"run", config, "--rounds", "1", "--history", db});
    ASSERT_EQ(first.status, 0) << first.err;
    // Root ignores the file's mode bits and needs the read-only mount. A user who may not mount is
    // stopped by the mode bits.
    if (disk.mounted()) {
        ASSERT_TRUE(disk.makeReadOnly());
    } else {
        ASSERT_EQ(::chmod(db.c_str(), 0444), 0);
    }
    const Finished run = RunDevhost({"run", config, "--rounds", "1", "--history", db});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("history database " + db + " is read-only"), std::string::npos) << run.err;
}

TEST_F(DevhostOutput, LockedHistoryDatabaseNeitherStallsPollingNorLosesRecordsSilently)
{
    const std::string db = ws.path("history.db");
    const std::string journal = ws.path("j.jsonl");
    auto child = StartDevhost({"run", config, "--history", db, "--journal", journal});
    // Records are flowing before the lock is taken, so the lock meets a run in progress and not
    // its start.
    ASSERT_TRUE(child->waitForOutput("device 12  record 5156", 2, kRunTimeout)) << child->err();

    sqlite3* lock = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &lock), SQLITE_OK);
    // devhost may be writing at this very moment; the timeout lets BEGIN EXCLUSIVE wait for its
    // turn where it would otherwise fail at once with SQLITE_BUSY.
    sqlite3_busy_timeout(lock, 5000);
    ASSERT_EQ(sqlite3_exec(lock, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    // Counted only once the lock is held, so the difference taken below consists of records made
    // under it.
    const std::size_t before = Select(ReadJournal(journal), kDevice, "SendSP").size();
    // The writer waits out its busy timeout, gives up and says so; polling goes on meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + kRunTimeout;
    // If the deadline passes without the message, the loop just ends and the check on standard
    // error below fails.
    while (child->err().find("could not be stored") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    const std::size_t during = Select(ReadJournal(journal), kDevice, "SendSP").size() - before;
    sqlite3_exec(lock, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(lock);
    child->writeStdin("quit\n");
    // The run was ended by "quit", yet a lost record alone makes the status 1.
    ASSERT_EQ(child->waitExit(kRunTimeout), 1) << child->err();

    EXPECT_NE(child->err().find("history database " + db + ": a record could not be stored: database is locked"),
              std::string::npos)
        << child->err();
    // A 2 s busy wait on the device's thread would have let one or two records through.
    EXPECT_GE(during, 10u) << "polling stalled while the database was locked";
    EXPECT_NE(child->out().find(" lost (database is locked)"), std::string::npos) << child->out();
}

// The journal of several devices polled side by side, every poll gathered into one write.
class DevhostJournalOfSeveralDevices : public ::testing::Test {
protected:
    // The devices are 21 to 24, all served by the same simulator.
    static constexpr unsigned int kFirst = 21;
    static constexpr unsigned int kDevices = 4;

    void SetUp() override
    {
        sim = StartSimulator(Ramp(5, 5));
        std::vector<DeviceEntry> devices;
        for (unsigned int id = kFirst; id < kFirst + kDevices; ++id) {
            devices.push_back({id, sim->port()});
        }
        config = ws.write("devices.json", ConfigText(devices, ws.path(""), 0.02));
    }
    // Started, and stopped with `sig` once every device made a few polls.
    int stopWith(int sig)
    {
        auto child = StartDevhost({"run", config, "--no-stdin", "--journal", journal, "--summary-json", summary});
        for (unsigned int id = kFirst; id < kFirst + kDevices; ++id) {
            // EXPECT and not ASSERT, because an ASSERT can only be used in a function returning
            // void. Three polls of each device are also what the check for at least 3 published
            // polls relies on.
            EXPECT_TRUE(WaitForJournal(journal, id, "poll", 3)) << child->err();
        }
        child->signal(sig);
        // A run that does not end in time gives -1, which none of the expected statuses equals.
        return child->waitExit(kRunTimeout).value_or(-1);
    }

    // Must stay ahead of journal and summary, whose initialisers call ws.path().
    Workspace ws;
    std::unique_ptr<fieldsim::Server> sim;
    std::string config;
    std::string journal = ws.path("j.jsonl");
    std::string summary = ws.path("s.json");
};

// How a run ends: by its rounds, or by a signal.
class DevhostJournalComplete : public DevhostJournalOfSeveralDevices, public ::testing::WithParamInterface<int> {};

TEST_P(DevhostJournalComplete, HoldsEveryPollTheRunMadeWithItsRecord)
{
    // The parameter is the signal that ends the run; 0 stands for ending by --rounds.
    if (GetParam() == 0) {
        const Finished run = RunDevhost(
            {"run", config, "--no-stdin", "--rounds", "10", "--journal", journal, "--summary-json", summary});
        ASSERT_EQ(run.status, 0) << run.err;
    } else {
        ASSERT_EQ(stopWith(GetParam()), 0);
    }
    std::ifstream in(summary);
    Json::Value done;
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &done, nullptr));
    std::ifstream file(journal, std::ios::binary);
    // Reads the journal with the project's own reader, so the file is checked as its users would
    // see it.
    const journal::RecordedPolls read = journal::ReadRecordedPolls(file, journal);
    EXPECT_FALSE(read.cutOffLine.has_value());
    ASSERT_EQ(done["devices"].size(), kDevices);
    for (const Json::Value& device : done["devices"]) {
        const unsigned int id = device["dataId"].asUInt();
        // at() throws for a device that the journal lacks, which GoogleTest reports as a failure.
        const journal::DevicePolls& polls = read.devices.at(id);
        // The summary is devhost's own count, so a poll that was made but never reached the file
        // shows up as a difference.
        EXPECT_EQ(polls.polls.size(), device["polls"].asUInt64()) << "device " << id;
        EXPECT_EQ(polls.published, device["rounds"].asUInt64()) << "device " << id;
        EXPECT_GE(polls.published, 3u) << "device " << id;
        EXPECT_EQ(polls.records, polls.published) << "device " << id;
        for (const journal::RecordedPoll& poll : polls.polls) {
            EXPECT_TRUE(poll.regs.has_value()) << "device " << id << ", line " << poll.line;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Ends, DevhostJournalComplete, ::testing::Values(0, SIGINT, SIGTERM), [](const auto& p) {
    return std::string(p.param == 0 ? "Rounds" : p.param == SIGINT ? "SIGINT" : "SIGTERM");
});

TEST_F(DevhostJournalOfSeveralDevices, AKilledRunLeavesWholePollsOnly)
{
    // The status is given as a shell gives it: 128 + 9 = 137. The summary file is not looked at,
    // since a killed process cannot write one.
    ASSERT_EQ(stopWith(SIGKILL), 128 + SIGKILL);
    std::ifstream in(journal, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The kernel may stop a write that a kill interrupts after some of its lines: those of one poll.
    const bool cut = !bytes.empty() && bytes.back() != '\n';
    // Cuts the unfinished last line: "a\nb" becomes "a\n". Text that ends in a newline stays as it
    // is, and text without one becomes empty, as npos + 1 is 0.
    bytes.erase(bytes.rfind('\n') + 1);

    std::map<unsigned int, std::string> lastCall;  // by device
    unsigned int lastDevice = 0;
    std::istringstream lines(bytes);
    std::size_t number = 0;
    for (std::string text; std::getline(lines, text);) {
        ++number;
        Json::Value line;
        std::string errors;
        const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
        ASSERT_TRUE(reader->parse(text.data(), text.data() + text.size(), &line, &errors))
            << "line " << number << ": " << text;
        // After the loop this is the device of the last whole line, the one whose write the kill
        // may have interrupted.
        lastDevice = line["device"].asUInt();
        lastCall[lastDevice] = line["call"].asString();
    }
    ASSERT_EQ(lastCall.size(), kDevices);
    // No device's polls were cut: after its last poll line comes none of a poll never finished.
    for (const auto& [device, call] : lastCall) {
        // Only that device is exempt, and only if the file ended in the middle of a line.
        if (!(cut && device == lastDevice)) {
            // The poll line is written last of its poll's lines, so another call in this place
            // would belong to a poll without an end.
            EXPECT_EQ(call, "poll") << "device " << device;
        }
    }
}

// A history database with records whose table pages were overwritten.
std::string CorruptDatabase(const Workspace& ws, const std::string& config)
{
    const std::string db = ws.path("corrupt.db");
    const Finished run = RunDevhost({"run", config, "--rounds", "3", "--history", db});
    EXPECT_EQ(run.status, 0) << run.err;
    // Opened for reading as well as writing, because opening for output alone would empty the
    // file.
    std::fstream file(db, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(4096 + 8);  // the second page, past its header's first bytes
    // Covers bytes 4104 to 6103, which with SQLite's usual 4096-byte pages stays inside the second
    // page. The file header on the first page is untouched, so the file still opens as a database.
    const std::string garbage(2000, '\xA5');
    file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    return db;
}

TEST_F(DevhostOutput, CorruptHistoryDatabaseIsAnErrorNotZeroRecords)
{
    const std::string db = CorruptDatabase(ws, config);
    const Finished listed = RunDevhost({"history", db});
    EXPECT_EQ(listed.status, 1);
    // A listing that reports no records would hide the damage from the user.
    EXPECT_EQ(listed.out.find("0 record(s)"), std::string::npos) << listed.out;
    EXPECT_NE(listed.err.find("history database " + db), std::string::npos) << listed.err;

    const Finished run = RunDevhost({"run", config, "--rounds", "1", "--history", db});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("history database " + db + " is corrupt"), std::string::npos) << run.err;

    // Lacks SQLite's file header altogether, unlike the damaged database above, and so must get a
    // different message.
    const std::string text = ws.write("text.db", std::string(8192, 'x'));
    const Finished notDb = RunDevhost({"history", text});
    EXPECT_EQ(notDb.status, 1);
    EXPECT_NE(notDb.err.find("file is not a database"), std::string::npos) << notDb.err;
}

TEST_F(DevhostOutput, ClosedStandardOutputEndsTheRunWithTheSummaryOnStandardError)
{
    const std::string db = ws.path("history.db");
    // head leaves after three lines, and devhost's next write finds the pipe closed. A pipeline's
    // status is that of its last command, so devhost's own status is echoed to standard error,
    // outside the pipe.
    auto shell = StartShell("{ '" + DevhostProgram() + "' run '" + config + "' --no-stdin --history '" + db +
                            "'; echo \"devhost status $?\" >&2; } | head -n 3");
    shell->closeStdin();
    ASSERT_EQ(shell->waitExit(kRunTimeout), 0) << shell->err();
    // The empty string matches any line, so this counts the lines that head let through.
    EXPECT_EQ(LinesWith(shell->out(), "").size(), 3u) << shell->out();
    EXPECT_NE(shell->err().find("summary: standard output closed after"), std::string::npos) << shell->err();
    EXPECT_NE(shell->err().find("devhost status 1"), std::string::npos) << shell->err();
    // The database was closed properly and holds what the run stored.
    const Finished listed = RunDevhost({"history", db});
    EXPECT_EQ(listed.status, 0) << listed.err;
    // The summary had to move to standard error, since standard output was already gone.
    EXPECT_NE(shell->err().find(" record(s) stored"), std::string::npos) << shell->err();
}

}  // namespace
}  // namespace devhost_test
