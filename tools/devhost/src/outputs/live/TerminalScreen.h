#pragma once
#include <termios.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "outputs/live/InputLine.h"

namespace devhost::live {

// The terminal while the live view runs: a table at the top and, below it, a scroll region
// (DECSTBM) through which everything else written to standard output passes: the plugin's
// printf and std::cout lines, devhost's own lines, and standard error when it is the same
// terminal. Those descriptors are pointed at a pipe that a thread of this class copies into the
// region, so no write from another thread can land inside the table. Output reaches the region
// line by line; a line equal to the one before is not repeated but counted on that line. The last
// row is the input line: when standard input is the same terminal, the view edits what is typed
// there itself (the terminal's echo and line editing off), so a relayout after a resize draws the
// half-typed text again; each line typed is handed on (through a second pipe) and shown in the
// region as a line of its own ("> quit"), never inside a line of the plugin's. restore() puts the
// descriptors and the terminal's mode back, ends the scroll region and leaves the cursor below the
// last output line.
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
    void copyInput();
    bool takeTyped(const std::string& bytes);  // false when input ended
    void writeAll(const std::string& bytes);
    void takeOutput(const std::string& chunk);  // with mutex_ held
    void outputLine(const std::string& line);   // with mutex_ held, once laid out
    std::string inputRow() const;               // goes to the input line and draws it again

    int terminal_ = -1;     // the terminal, as standard output was before
    int savedStderr_ = -1;  // standard error before, when it was redirected too
    int pipeRead_ = -1;
    int pipeWrite_ = -1;
    std::thread copier_;
    int savedStdin_ = -1;  // the terminal as standard input was, when it is the same terminal
    int inputWrite_ = -1;  // the pipe standard input now reads from
    int wakeRead_ = -1;    // wakes the input copier at restore()
    int wakeWrite_ = -1;
    std::thread inputCopier_;
    termios savedMode_{};   // the terminal's mode before, when the view changed it
    bool editing_ = false;  // the view edits the input line (else the terminal does, as before)
    InputLine typing_;      // with mutex_ held
    std::mutex mutex_;      // one writer on the terminal at a time
    bool restored_ = false;
    Size laidOut_;
    std::size_t tableLines_ = 0;
    std::vector<std::string> drawn_;
    std::string partial_;                    // output after its last newline
    std::vector<std::string> pendingLines_;  // output lines that came before the first layout
    std::string lastLine_;                   // the region's newest line, and how often it came again
    long long repeats_ = -1;                 // -1: no line yet to count on
};

}  // namespace devhost::live
