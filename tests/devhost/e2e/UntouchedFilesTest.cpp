// Outputs that name an input or each other, and runs that never start: refused before anything is
// opened for writing, so that every file is left as it was.
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "Harness.h"

namespace devhost_test {
namespace {

namespace fs = std::filesystem;

// Every file under the workspace with its content.
std::map<std::string, std::string> Snapshot(const Workspace& ws)
{
    // Keyed by path, so comparing two snapshots catches changed content as well as files added or
    // removed. Folders are not recorded.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(ws.path(""))) {
        if (entry.is_regular_file()) {
            std::ifstream in(entry.path(), std::ios::binary);
            std::ostringstream text;
            text << in.rdbuf();
            // A hard link appears as an entry of its own, with the same content as its target.
            files[entry.path().string()] = text.str();
        }
    }
    return files;
}

// One command line that must fail, with the exit status and a part of the error output that it
// must give.
struct UntouchedCase {
    const char* name;
    // The command line after "devhost"; `config` is a config of one device that is never polled.
    std::function<std::vector<std::string>(const Workspace& ws, const std::string& config)> args;
    // The cases expect 2 for a command line that is refused, 3 for a plugin that cannot be loaded
    // and 1 for a history file that is not a database.
    int status;
    const char* message;
};

// Makes GoogleTest show the case's name in its messages instead of the bytes of the struct.
void PrintTo(const UntouchedCase& c, std::ostream* out) { *out << c.name; }

class DevhostLeavesFilesAlone : public ::testing::TestWithParam<UntouchedCase> {};

// Each case runs in a fresh workspace. The snapshots taken before and after the run must be equal,
// which covers the inputs, the existing outputs and files that should never appear.
TEST_P(DevhostLeavesFilesAlone, RefusesBeforeOpeningAnything)
{
    Workspace ws;
    const std::string config = ws.write("devices.json", ConfigText({{12, 1}}, ws.path(""), 0.05));
    // Serves as the journal in some cases and as the recording in others. Its content is what a
    // premature open for writing would destroy.
    ws.write("old.jsonl", "{\"t\":1,\"device\":12,\"call\":\"Reset\"}\n");
    // An existing file with plain text in it, for the case that passes it as the history database.
    ws.write("notes.txt", "not a database\n");
    // Must come before the snapshot: a case may create a link in the workspace, and that link
    // would otherwise count as a file made by the run.
    const std::vector<std::string> args = GetParam().args(ws, config);
    const auto before = Snapshot(ws);

    const Finished run = RunDevhost(args);
    EXPECT_EQ(run.status, GetParam().status) << run.err;
    EXPECT_NE(run.err.find(GetParam().message), std::string::npos) << run.err;
    // The two spaces after the id belong to the searched text. With a single one the search would
    // find nothing and the check could not fail.
    EXPECT_EQ(run.out.find("device 12  started"), std::string::npos) << run.out;
    EXPECT_EQ(Snapshot(ws), before) << "a file was changed, made or removed";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DevhostLeavesFilesAlone,
    ::testing::Values(
        UntouchedCase{"ReportOverItsJournal",
                      [](const Workspace& ws, const std::string&) {
                          // The journal is the input here, so opening the output first would empty
                          // it before it was read.
                          return std::vector<std::string>{"report", ws.path("old.jsonl"), "-o", ws.path("old.jsonl")};
                      },
                      2, "report -o and the journal name the same file"},
        UntouchedCase{"ReportToAnEmptyName",
                      [](const Workspace& ws, const std::string&) {
                          return std::vector<std::string>{"report", ws.path("old.jsonl"), "-o", ""};
                      },
                      2, "report -o: an empty name"},
        UntouchedCase{"JournalIsTheReport",
                      [](const Workspace& ws, const std::string& config) {
                          // Both names are outputs, and the two would write over each other in one
                          // file.
                          return std::vector<std::string>{"run",       config, "--no-stdin", "--journal",
                                                          ws.path("old.jsonl"), "--report", ws.path("old.jsonl")};
                      },
                      2, "--report and --journal name the same file"},
        UntouchedCase{"ReportOverTheRecording",
                      [](const Workspace& ws, const std::string& config) {
                          // The file given to --expect is an input, so a report written there
                          // would replace the recording.
                          return std::vector<std::string>{"run",      config, "--no-stdin", "--expect",
                                                          ws.path("old.jsonl"), "--report", ws.path("old.jsonl")};
                      },
                      2, "--report and --expect name the same file"},
        UntouchedCase{"JournalAHardLinkOfTheRecording",
                      [](const Workspace& ws, const std::string& config) {
                          // The names differ but the file is the same, so comparing paths as text
                          // would miss the clash. Truncating link.jsonl would empty old.jsonl too.
                          fs::create_hard_link(ws.path("old.jsonl"), ws.path("link.jsonl"));
                          return std::vector<std::string>{"run",      config, "--no-stdin", "--expect",
                                                          ws.path("old.jsonl"), "--journal", ws.path("link.jsonl")};
                      },
                      2, "--journal and --expect name the same file"},
        UntouchedCase{"JournalIsTheHistory",
                      [](const Workspace& ws, const std::string& config) {
                          return std::vector<std::string>{"run",       config, "--no-stdin", "--journal",
                                                          ws.path("old.jsonl"), "--history", ws.path("old.jsonl")};
                      },
                      2, "--journal and --history name the same file"},
        UntouchedCase{"ReportInAMissingFolder",
                      [](const Workspace& ws, const std::string& config) {
                          // The journal's path is fine on its own; it must stay untouched because
                          // another output cannot be created.
                          return std::vector<std::string>{"run",       config, "--no-stdin", "--journal",
                                                          ws.path("old.jsonl"), "--report", ws.path("gone/r.html")};
                      },
                      2, "gone does not exist"},
        UntouchedCase{"PluginIsAFolder",
                      [](const Workspace& ws, const std::string& config) {
                          // No names clash here, so the failure comes later, when the plugin is
                          // loaded, hence status 3. Even then old.jsonl must keep its line and
                          // new.db must not appear.
                          return std::vector<std::string>{"run",       config,   "--no-stdin",       "--plugin",
                                                          ws.path(""), "--journal", ws.path("old.jsonl"), "--history",
                                                          ws.path("new.db")};
                      },
                      3, "cannot load plugin"},
        UntouchedCase{"HistoryNoDatabase",
                      [](const Workspace& ws, const std::string& config) {
                          // The history file exists but is no database, which can be told only
                          // from its content. The journal must not have been truncated by then,
                          // and notes.txt must keep its text.
                          return std::vector<std::string>{"run",       config, "--no-stdin", "--journal",
                                                          ws.path("old.jsonl"), "--history", ws.path("notes.txt")};
                      },
                      1, "notes.txt is not"}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace devhost_test
