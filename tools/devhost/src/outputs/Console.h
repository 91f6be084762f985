#pragma once
#include <exception>
#include <streambuf>
#include <string>

namespace devhost {

// Whole lines on standard output and standard error, never cut into by another thread's line.
// devhost's own lines show control characters and bytes that are not UTF-8 escaped (TerminalText.h),
// since they quote files and standard input; the plugin's own output passes unchanged.
// While a ConsoleCapture lives, std::cout (which the plugin writes its diagnostics to) collects
// text per thread and passes each finished line on unchanged, under the same lock as PrintLine.
void PrintLine(const std::string& line);
void PrintError(const std::string& line);
// "devhost: " and the error's text on standard error: how main tells the error that ends the program,
// and how a part that goes on tells one that does not (a report that could not be written).
void PrintFailure(const std::exception& error);
// Like PrintLine, or on standard error once standard output is gone, so that a result is never lost.
void PrintResult(const std::string& line);
// Like PrintLine, but left in standard output's buffer until the next flush: for the lines a run
// writes on every poll, which FlushConsole then sends on a few times a second instead of one write
// each. Any other line flushes them first.
void PrintLineUnflushed(const std::string& line);
void FlushConsole();
// Whether standard output refused a write; it is not written to again.
bool StdoutLost();

class ConsoleCapture {
public:
    ConsoleCapture();
    ~ConsoleCapture();
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

private:
    std::streambuf* original_;
};

}  // namespace devhost
