/*
 * Sends events to a JournalWriter and reads its file between the calls to see which lines have
 * arrived. PollStart makes the following host calls wait until a Poll or Error event ends the
 * poll; without a PollStart a line goes out at once. Expected text mostly comes from the writer's
 * own static line functions, so these tests are about when lines are written, not how they are
 * formatted. The last test lowers the process's file size limit to make a write fall short.
 */
#include "outputs/JournalWriter.h"

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testkit/TempDir.h"

// When the journal's lines reach the file: a poll's lines together when it ends, every other line as
// it is made, and only whole lines when the file cannot take them all.
namespace devhost {
namespace {

namespace ev = hostemu::ev;

// A file that cannot be opened reads as an empty string, just like an empty file.
std::string FileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The time is fixed, so formatting the same entry again gives the same line, and the tests can
// work out the expected file text.
hostemu::JournalEntry Call(unsigned int device, hostemu::Event event)
{
    return hostemu::JournalEntry{1766000000000, nullptr, device, std::move(event)};
}

PollOutcome Published(unsigned int device)
{
    PollOutcome poll;
    poll.dataId = device;
    poll.startMs = 1766000000000;
    poll.published = true;
    poll.requests = 26;
    return poll;
}

class JournalWriterTest : public ::testing::Test {
protected:
    // The order of these members matters: path is made from dir and journal from path. Destruction
    // runs the other way, so the writer is gone before its directory object.
    testkit::TempDir dir;
    std::string path = dir.path("j.jsonl");
    JournalWriter journal{path};
};

TEST_F(JournalWriterTest, APollsLinesReachTheFileTogetherWhenItEnds)
{
    const hostemu::JournalEntry send = Call(7, ev::SendSP{5156, std::vector<std::uint8_t>(63, 1), false});
    const hostemu::JournalEntry save = Call(7, ev::SaveDeviceHistory{std::vector<std::uint8_t>(63, 1)});

    journal(event::PollStart{7});
    journal(event::HostCall{send});
    journal(event::HostCall{save});
    EXPECT_EQ(FileText(path), "") << "a poll's lines wait for its end";
    journal(event::Poll{Published(7)});
    EXPECT_EQ(FileText(path), JournalWriter::HostCallLine(send) + JournalWriter::HostCallLine(save) +
                                  JournalWriter::PollLine(Published(7)));

    // A RefreshStatus that throws has no poll line: its error line ends the poll.
    const std::string before = FileText(path);
    // The same device polls again, which also shows that the end of the first poll left nothing
    // waiting.
    journal(event::PollStart{7});
    journal(event::HostCall{send});
    EXPECT_EQ(FileText(path), before);
    journal(event::Error{7, "RefreshStatus", "boom"});
    const std::string added = FileText(path).substr(before.size());
    // rfind with position 0 matches only at the start, so the waiting call must come first.
    // Together with the count of two newlines below, this leaves room for the call and the error
    // line alone.
    EXPECT_EQ(added.rfind(JournalWriter::HostCallLine(send), 0), 0u) << added;
    EXPECT_NE(added.find("\"call\":\"error\",\"message\":\"boom\",\"op\":\"RefreshStatus\"}\n"), std::string::npos)
        << added;
    EXPECT_EQ(std::count(added.begin(), added.end(), '\n'), 2);
}

TEST_F(JournalWriterTest, LinesOutsideAPollAreWrittenAsTheyAreMade)
{
    const hostemu::JournalEntry forwarded = Call(7, ev::DeviceIoControl{320, {1}, 1, 64, {}, 0, 0});
    const std::vector<std::function<void()>> outsideAPoll = {
        [&] { journal(event::HostCall{forwarded}); },
        [&] {
            journal(event::Control{7, 320, "{}", 0, {}});
        },
        [&] {
            journal(event::Cache{7, "standard input", 63, 0});
        },
        [&] {
            journal(event::Error{7, "DeviceIoControl", "boom"});
        },
        [&] { journal(event::Poll{Published(7)}); },  // a poll whose start the journal never saw
    };
    std::size_t size = 0;
    for (std::size_t i = 0; i < outsideAPoll.size(); ++i) {
        outsideAPoll[i]();
        const std::string text = FileText(path);
        // The file must grow after each single event; a line held back would leave the size as it
        // was.
        EXPECT_GT(text.size(), size) << "line " << i << " waits";
        EXPECT_EQ(text.back(), '\n') << "line " << i;
        size = text.size();
    }
}

TEST_F(JournalWriterTest, PollsOnSeveralThreadsEachReachTheFileWhole)
{
    // Four threads share one journal: 4 * 300 polls of three lines each make 3600 lines.
    constexpr int kThreads = 4;
    constexpr int kPolls = 300;
    std::vector<std::thread> workers;
    for (unsigned int device = 1; device <= kThreads; ++device) {
        workers.emplace_back([this, device] {
            const hostemu::JournalEntry send = Call(device, ev::SendSP{5156, std::vector<std::uint8_t>(63, 2), false});
            const hostemu::JournalEntry reset = Call(device, ev::Reset{});
            for (int i = 0; i < kPolls; ++i) {
                journal(event::PollStart{device});
                journal(event::HostCall{send});
                journal(event::HostCall{reset});
                journal(event::Poll{Published(device)});
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    // Checked before the lines are counted, so that a failed write is reported with its cause and
    // not as a wrong count.
    ASSERT_EQ(journal.failure(), "");

    // Each poll is three lines in a row of one device: SendSP, Reset, poll.
    std::vector<std::string> lines;
    std::istringstream in(FileText(path));
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kPolls * 3));
    for (std::size_t i = 0; i < lines.size(); i += 3) {
        // The text before the call name holds the time and the device. All times here are equal,
        // so this prefix differs between devices only, and a line of another device inside a group
        // of three does not match it.
        const std::string device = lines[i].substr(0, lines[i].find(",\"call\""));
        const std::string calls[] = {"SendSP", "Reset", "poll"};
        for (std::size_t k = 0; k < 3; ++k) {
            EXPECT_EQ(lines[i + k].rfind(device + ",\"call\":\"" + calls[k] + "\"", 0), 0u)
                << "line " << i + k + 1 << ": " << lines[i + k];
        }
    }
}

// The file size limit stands in for a full disk: a write is cut where the limit falls.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        // By default SIGXFSZ ends the process. Once it is ignored, a write beyond the limit fails
        // with EFBIG, which the writer can report.
        previous_ = ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        // Only the soft limit is lowered; the hard limit stays, so the destructor may raise the
        // soft one again without privileges.
        limit.rlim_cur = bytes;
        set_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    // The limit and the signal handling belong to the whole process, so both must be put back or
    // later tests would run under them.
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        ::signal(SIGXFSZ, previous_);
    }
    bool set() const { return set_; }

private:
    rlimit saved_{};
    sighandler_t previous_ = SIG_DFL;
    bool set_ = false;
};

TEST_F(JournalWriterTest, APollCutShortKeepsItsWholeLinesAndNoPartOfOne)
{
    const hostemu::JournalEntry send = Call(7, ev::SendSP{5156, std::vector<std::uint8_t>(63, 3), false});
    const hostemu::JournalEntry reset = Call(7, ev::Reset{});
    journal(event::Control{7, 320, "{}", 0, {}});
    const std::string first = FileText(path);
    const std::string sendLine = JournalWriter::HostCallLine(send);
    {
        // Room for the control line, the SendSP line and half of the Reset line.
        FileSizeLimit limit(first.size() + sendLine.size() + 20);
        // If this fails, the test returns and the destructor still restores the limit.
        ASSERT_TRUE(limit.set());
        journal(event::PollStart{7});
        journal(event::HostCall{send});
        journal(event::HostCall{reset});
        // The waiting lines are written here. The limit falls 20 bytes into the Reset line, and
        // those bytes must not remain in the file.
        journal(event::Poll{Published(7)});
        journal(event::Control{7, 320, "{}", 0, {}});  // the journal takes no more lines
    }
    EXPECT_EQ(FileText(path), first + sendLine);
    // "File too large" is the system's text for EFBIG, so the failure names the path and the real
    // cause.
    EXPECT_NE(journal.failure().find("journal " + path + ": cannot be written: File too large"), std::string::npos)
        << journal.failure();
}

}  // namespace
}  // namespace devhost
