#pragma once
#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace devhost::live {

// The terminal while the live view runs: a table at the top and, below it, a scroll region
// (DECSTBM) through which everything else written to standard output passes: the plugin's
// printf and std::cout lines, devhost's own lines, and standard error when it is the same
// terminal. Those descriptors are pointed at a pipe that a thread of this class copies into the
// region, so no write from another thread can land inside the table. restore() puts the
// descriptors back, ends the scroll region and leaves the cursor below the last output line.
class TerminalScreen {
public:
    struct Size {
        int rows = 0;
        int columns = 0;
    };

    // Whether standard output is a terminal the view can draw on.
    static bool Usable();

    TerminalScreen();  // throws std::runtime_error when the descriptors cannot be redirected
    ~TerminalScreen();
    TerminalScreen(const TerminalScreen&) = delete;
    TerminalScreen& operator=(const TerminalScreen&) = delete;

    Size size() const;
    // Draws `lines` (each shorter than the width) on the top rows, the scroll region below them.
    void draw(const std::vector<std::string>& lines);
    void restore();

private:
    void copyOutput();
    void writeAll(const std::string& bytes);

    int terminal_ = -1;     // the terminal, as standard output was before
    int savedStderr_ = -1;  // standard error before, when it was redirected too
    int pipeRead_ = -1;
    int pipeWrite_ = -1;
    std::thread copier_;
    std::mutex mutex_;  // one writer on the terminal at a time
    bool restored_ = false;
    bool atLineStart_ = true;  // the output region's cursor is at the start of a line
    Size laidOut_;
    std::size_t tableLines_ = 0;
    std::vector<std::string> drawn_;
    std::string pending_;  // output that came before the first layout
};

}  // namespace devhost::live
