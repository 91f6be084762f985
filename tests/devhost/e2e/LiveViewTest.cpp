// `devhost run --live` as a person sees it: driven in a real terminal (a tmux pane running a shell),
// read back with capture-pane, stopped with `quit` or Ctrl-C.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "Harness.h"

namespace devhost_test {
namespace {

constexpr std::chrono::milliseconds kScreenTimeout = 20s;

std::string FindTmux()
{
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const std::string candidate = dir + "/tmux";
        if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return {};
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> Words(const std::string& line)
{
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    return words;
}

// The table row of a device as shown on the screen ("   12  up   3s  ..."), or the empty text.
std::string RowOf(const std::string& screen, unsigned int dataId)
{
    for (const std::string& line : Lines(screen)) {
        const std::vector<std::string> words = Words(line);
        if (words.size() >= 2 && words[0] == std::to_string(dataId)) {
            return line;
        }
    }
    return {};
}

// One detached tmux server of the test's own (its socket in the workspace) with one pane running a
// shell whose prompt is "prompt> ". The server is ended by its socket when the test ends.
class TmuxPane {
public:
    TmuxPane(const std::string& tmux, const Workspace& ws, int columns, int rows)
        : tmux_(tmux), socket_(ws.path("tmux.sock")), rows_(rows)
    {
        command({"-f", "/dev/null", "new-session", "-d", "-x", std::to_string(columns), "-y", std::to_string(rows),
                 "env PS1='prompt> ' /bin/sh"});
    }
    ~TmuxPane() { command({"kill-server"}); }
    TmuxPane(const TmuxPane&) = delete;
    TmuxPane& operator=(const TmuxPane&) = delete;

    // A tmux command against this server; its standard output.
    std::string command(const std::vector<std::string>& args)
    {
        std::vector<std::string> argv{tmux_, "-S", socket_};
        argv.insert(argv.end(), args.begin(), args.end());
        ChildProcess child(argv);
        child.closeStdin();
        const std::optional<int> status = child.waitExit(10s);
        EXPECT_EQ(status.value_or(-1), 0) << "tmux " << args.front() << ": " << child.err();
        return child.out();
    }
    void type(const std::string& text) { command({"send-keys", "-l", text}); }
    void key(const std::string& name) { command({"send-keys", name}); }
    std::string screen() { return command({"capture-pane", "-p"}); }
    std::string screenWithAttributes() { return command({"capture-pane", "-p", "-e"}); }
    std::string format(const std::string& text) { return command({"display-message", "-p", text}); }
    int rows() const { return rows_; }

    // Polls the screen until `ready` holds; false at the deadline (the last screen in `last`).
    bool waitFor(const std::function<bool(const std::string&)>& ready, std::string& last)
    {
        const auto deadline = std::chrono::steady_clock::now() + kScreenTimeout;
        while (std::chrono::steady_clock::now() < deadline) {
            last = screen();
            if (ready(last)) {
                return true;
            }
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

private:
    std::string tmux_;
    std::string socket_;
    int rows_;
};

bool RowSays(const std::string& screen, unsigned int dataId, const std::string& link)
{
    const std::vector<std::string> words = Words(RowOf(screen, dataId));
    return words.size() >= 2 && words[1] == link;
}

class DevhostLive : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        tmux_ = FindTmux();
        if (tmux_.empty()) {
            GTEST_SKIP() << "tmux is not installed (apt-get install tmux); the live view needs a terminal to test";
        }
    }
    std::string tmux_;
};

// Two devices, one whose simulator is stopped mid-run; the row of that one turns to "down" while the
// other stays up; stopping (by `quit` or Ctrl-C) gives the shell its terminal back as it was.
TEST_P(DevhostLive, RowsFollowTheDevicesAndStoppingRestoresTheTerminal)
{
    const std::string stopBy = GetParam();
    Workspace ws;
    auto moving = StartSimulator(Ramp(100, 1), true);
    auto steady = StartSimulator(Ramp(500, 1), false);
    const std::string config =
        ws.write("devices.json", ConfigText({{12, moving->port()}, {13, steady->port()}}, ws.path(""), 0.2));
    TmuxPane pane(tmux_, ws, 160, 40);
    pane.type("cd '" + ws.path("") + "' && '" + DevhostProgram() +
              "' run devices.json --live; echo \"exit status $?\"");
    pane.key("Enter");

    std::string screen;
    ASSERT_TRUE(pane.waitFor(
        [](const std::string& s) {
            return RowSays(s, 12, "up") && RowSays(s, 13, "up") && Words(RowOf(s, 13)).size() > 8;
        },
        screen))
        << screen;
    EXPECT_EQ(Lines(screen).front().rfind("devhost --live", 0), 0u) << screen;
    // No line of the table wrapped: title, header, two rows, then the rule.
    ASSERT_GT(Lines(screen).size(), 4u) << screen;
    EXPECT_EQ(Lines(screen)[4].rfind("-- output of the plugin", 0), 0u) << screen;
    EXPECT_NE(screen.find("r50"), std::string::npos) << "the header names the registers: " << screen;
    EXPECT_NE(RowOf(screen, 13).find("   500   501   502"), std::string::npos)
        << "the steady device's registers: " << RowOf(screen, 13);
    // The table stays on its rows while the output scrolls in the region below it.
    EXPECT_NE(pane.format("#{scroll_region_upper}"), "0\n") << "a scroll region below the table";

    // Registers that changed since the last round are in reverse video; unchanged ones are not.
    std::string coloured;
    const auto deadline = std::chrono::steady_clock::now() + kScreenTimeout;
    bool movingHighlighted = false;
    while (!movingHighlighted && std::chrono::steady_clock::now() < deadline) {
        coloured = pane.screenWithAttributes();
        movingHighlighted = RowOf(coloured, 12).find("\x1b[7m") != std::string::npos;
        if (!movingHighlighted) {
            std::this_thread::sleep_for(50ms);
        }
    }
    EXPECT_TRUE(movingHighlighted) << RowOf(coloured, 12);
    EXPECT_EQ(RowOf(coloured, 13).find("\x1b[7m"), std::string::npos) << RowOf(coloured, 13);

    // A poll under way when the simulator stops finds its connection closed; every poll after it is
    // refused, and the row shows the last one.
    steady->stop();
    ASSERT_TRUE(pane.waitFor(
        [](const std::string& s) {
            return RowSays(s, 13, "down") && RowOf(s, 13).find("refused") != std::string::npos;
        },
        screen))
        << screen;
    EXPECT_TRUE(RowSays(screen, 12, "up")) << screen;
    const std::size_t told = screen.find("device 13  down: ");
    ASSERT_NE(told, std::string::npos) << "the link change is told in the output below the table: " << screen;
    const std::string reason = screen.substr(told, screen.find('\n', told) - told);
    EXPECT_TRUE(reason.find("down: refused") != std::string::npos ||
                reason.find("down: closed at register") != std::string::npos)
        << reason;

    if (stopBy == std::string("quit")) {
        pane.type("quit");
        pane.key("Enter");
    } else {
        pane.key("C-c");
    }
    ASSERT_TRUE(pane.waitFor([](const std::string& s) { return s.find("exit status ") != std::string::npos; }, screen))
        << screen;
    EXPECT_NE(screen.find("exit status 0"), std::string::npos) << screen;
    EXPECT_NE(screen.find("  device 13: "), std::string::npos) << "the summary follows the table: " << screen;

    // The terminal as it was: whole screen scrolls, cursor shown, no attribute left on.
    EXPECT_EQ(pane.format("#{scroll_region_upper} #{scroll_region_lower} #{cursor_flag}"),
              "0 " + std::to_string(pane.rows() - 1) + " 1\n");
    pane.type("seq 1 100; echo plain line");
    pane.key("Enter");
    ASSERT_TRUE(
        pane.waitFor([](const std::string& s) { return s.find("\nplain line\nprompt>") != std::string::npos; }, screen))
        << screen;
    EXPECT_EQ(screen.find("devhost --live"), std::string::npos) << "the table scrolled away with the rest: " << screen;
    EXPECT_EQ(Lines(screen).front(), std::to_string(100 - pane.rows() + 3)) << screen;
    const std::string attributes = pane.screenWithAttributes();
    EXPECT_NE(attributes.find("\nplain line\n"), std::string::npos) << "no attribute around a plain line";
}

INSTANTIATE_TEST_SUITE_P(StopBy, DevhostLive, ::testing::Values("quit", "ctrl-c"),
                         [](const auto& param) { return std::string(param.param) == "quit" ? "Quit" : "CtrlC"; });

// More devices than the terminal has rows: the rows that fit, then one line counting the rest; a
// device that is down comes first, never among those counted.
TEST_F(DevhostLive, DevicesBeyondTheHeightAreCountedOnOneLineTroubledFirst)
{
    Workspace ws;
    auto sim = StartSimulator(Ramp(1, 1));
    std::vector<DeviceEntry> devices;
    for (unsigned int id = 1; id <= 11; ++id) {
        devices.push_back({id, sim->port(), 1, "127.0.0.1"});
    }
    devices.push_back({12, 1, 1, "127.0.0.1"});  // nothing listens on port 1
    ws.write("devices.json", ConfigText(devices, ws.path(""), 0.2));
    TmuxPane pane(tmux_, ws, 120, 16);
    pane.type("cd '" + ws.path("") + "' && '" + DevhostProgram() +
              "' run devices.json --live; echo \"exit status $?\"");
    pane.key("Enter");
    std::string screen;
    ASSERT_TRUE(pane.waitFor(
        [](const std::string& s) {
            return s.find(" more device(s) ") != std::string::npos && RowSays(s, 12, "down") && RowSays(s, 1, "up");
        },
        screen))
        << screen;
    // 16 rows: 4 for the output, title, header and rule; 9 left, 8 of them for devices: the down one,
    // then the first seven that are up.
    EXPECT_EQ(Words(Lines(screen)[2]).front(), "12") << screen;
    for (unsigned int id = 1; id <= 7; ++id) {
        EXPECT_TRUE(RowSays(screen, id, "up")) << "device " << id << " has its row: " << screen;
    }
    EXPECT_TRUE(RowOf(screen, 8).empty()) << screen;
    EXPECT_NE(screen.find("... and 4 more device(s) below the terminal's height (troubled ones first): 4 up, 0 down"),
              std::string::npos)
        << screen;
    // No line of the table wrapped: title, header, 8 rows and the count, then the rule.
    ASSERT_GT(Lines(screen).size(), 11u) << screen;
    EXPECT_EQ(Lines(screen)[11].rfind("-- output of the plugin", 0), 0u) << screen;
    pane.type("quit");
    pane.key("Enter");
    ASSERT_TRUE(pane.waitFor([](const std::string& s) { return s.find("exit status 0") != std::string::npos; }, screen))
        << screen;
}

// What is typed has a line of its own, whatever the plugin prints meanwhile, and the plugin's
// repeated line ("rvSize is 0" after every poll) is one line with a count, not a flood.
TEST_F(DevhostLive, TypedLinesStandAloneAndRepeatedOutputIsCounted)
{
    Workspace ws;
    auto sim = StartSimulator(Ramp(1, 1), true);
    std::vector<DeviceEntry> devices;
    for (unsigned int id = 1; id <= 4; ++id) {
        devices.push_back({id, sim->port(), 1, "127.0.0.1"});
    }
    ws.write("devices.json", ConfigText(devices, ws.path(""), 0.05));
    TmuxPane pane(tmux_, ws, 120, 30);
    pane.type("cd '" + ws.path("") + "' && '" + DevhostProgram() +
              "' run devices.json --live; echo \"exit status $?\"");
    pane.key("Enter");
    std::string screen;
    ASSERT_TRUE(
        pane.waitFor([](const std::string& s) { return s.find("rvSize is 0  (") != std::string::npos; }, screen))
        << screen;
    // Typed slowly, in pieces, while the devices print on every poll.
    const std::string request = "control 1 310 {\"signal_id\":\"0011001001\"}";
    for (std::size_t at = 0; at < request.size(); at += 8) {
        pane.type(request.substr(at, 8));
        std::this_thread::sleep_for(60ms);
    }
    ASSERT_TRUE(pane.waitFor(
        [&request](const std::string& s) { return Lines(s).back().find(request) != std::string::npos; }, screen))
        << "the typed text echoes on the input line: " << screen;
    pane.key("Enter");
    ASSERT_TRUE(pane.waitFor([](const std::string& s) { return s.find("control 310") != std::string::npos; }, screen))
        << screen;
    bool typedAlone = false;
    int plain = 0;
    for (const std::string& line : Lines(screen)) {
        typedAlone = typedAlone || line == "> " + request;
        plain += line == "rvSize is 0";
        EXPECT_EQ(line.find("rvSize is 0", 1), std::string::npos) << "a line of the plugin's inside another: " << line;
    }
    EXPECT_TRUE(typedAlone) << screen;
    // One after each device's start lines and one after the control's; the 20 a second in between
    // are counted on those.
    EXPECT_LE(plain, 6) << "repeats are counted, not shown: " << screen;
    EXPECT_NE(screen.find("rvSize is 0  ("), std::string::npos) << screen;
    pane.type("quit");
    pane.key("Enter");
    ASSERT_TRUE(pane.waitFor([](const std::string& s) { return s.find("exit status 0") != std::string::npos; }, screen))
        << screen;
}

// Text half typed when the terminal changes size stays on the input line, drawn again after the
// view's new layout, and is sent whole once the line is finished; Backspace and an arrow key edit it
// as a person expects.
TEST_F(DevhostLive, HalfTypedTextSurvivesAResize)
{
    Workspace ws;
    auto sim = StartSimulator(Ramp(1, 1), true);
    ws.write("devices.json", ConfigText({{1, sim->port()}, {2, sim->port()}}, ws.path(""), 0.05));
    TmuxPane pane(tmux_, ws, 120, 30);
    pane.type("cd '" + ws.path("") + "' && '" + DevhostProgram() +
              "' run devices.json --live; echo \"exit status $?\"");
    pane.key("Enter");
    std::string screen;
    ASSERT_TRUE(pane.waitFor(
        [](const std::string& s) { return RowSays(s, 1, "up") && s.find("devhost: workdir") != std::string::npos; },
        screen))
        << screen;
    const std::string half = "control 1 310 {\"signal_id\":";
    pane.type(half + "x");
    pane.key("BSpace");
    pane.key("Left");  // an arrow key's sequence is no text
    ASSERT_TRUE(pane.waitFor([&half](const std::string& s) { return Lines(s).back() == "> " + half; }, screen))
        << "the typed text echoes on the input line: " << screen;

    for (const auto& [columns, rows] : {std::pair{100, 24}, std::pair{130, 34}}) {
        SCOPED_TRACE(std::to_string(columns) + "x" + std::to_string(rows));
        pane.command({"resize-window", "-x", std::to_string(columns), "-y", std::to_string(rows)});
        // The new layout clears the screen (the lines shown before it are gone) and draws the input
        // line on the new last row.
        ASSERT_TRUE(pane.waitFor(
            [&](const std::string& s) {
                return static_cast<int>(Lines(s).size()) == rows && s.find("devhost: workdir") == std::string::npos &&
                       RowSays(s, 1, "up") && Lines(s).back().rfind("> ", 0) == 0;
            },
            screen))
            << screen;
        EXPECT_EQ(Lines(screen).back(), "> " + half) << "the half-typed text is drawn again: " << screen;
        EXPECT_EQ(pane.format("#{cursor_y} #{cursor_x}"),
                  std::to_string(rows - 1) + " " + std::to_string(2 + half.size()) + "\n")
            << "the cursor at its end";
    }
    pane.type("\"0011001001\"}");
    pane.key("Enter");
    ASSERT_TRUE(pane.waitFor([](const std::string& s) { return s.find("control 310") != std::string::npos; }, screen))
        << "the control was sent whole: " << screen;
    EXPECT_NE(screen.find("\n> " + half + "\"0011001001\"}\n"), std::string::npos) << screen;
    EXPECT_EQ(Lines(screen).back(), ">") << "the input line empty again (capture-pane drops its space): " << screen;
    pane.type("quit");
    pane.key("Enter");
    ASSERT_TRUE(pane.waitFor([](const std::string& s) { return s.find("exit status 0") != std::string::npos; }, screen))
        << screen;
    pane.type("echo typed after the run");
    pane.key("Enter");
    ASSERT_TRUE(pane.waitFor(
        [](const std::string& s) { return s.find("\ntyped after the run\n") != std::string::npos; }, screen))
        << "the terminal echoes and edits lines again: " << screen;
    EXPECT_NE(screen.find("prompt> echo typed after the run"), std::string::npos) << screen;
}

// Standard output that is no terminal keeps the line view, and says why.
TEST(DevhostLiveFallback, StandardOutputNoTerminalShowsLines)
{
    Workspace ws;
    auto sim = StartSimulator(Ramp(1, 1));
    const std::string config = ws.write("devices.json", ConfigText({{12, sim->port()}}, ws.path(""), 0.05));
    const Finished run = RunDevhost({"run", config, "--live", "--rounds", "2"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(LinesWith(run.out, "device 12  record 5156  r50|").size(), 2u) << run.out;
    EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << "no terminal sequences in lines";
    EXPECT_NE(run.err.find("--live needs a terminal on standard output; showing lines instead"), std::string::npos)
        << run.err;
}

}  // namespace
}  // namespace devhost_test
