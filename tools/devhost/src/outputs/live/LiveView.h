#pragma once
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "config/Config.h"
#include "outputs/LineView.h"
#include "run/RunEvents.h"
#include "outputs/live/LiveBoard.h"
#include "outputs/live/TerminalScreen.h"

namespace devhost::live {

// `run --live`: a visitor of the run's events that keeps one row per device on the terminal,
// redrawn at most kFramesPerSecond times a second, with the output scrolling below it. The output
// keeps the line view's lines that are not per poll: link changes, controls, cache loads, errors,
// the plugin's diagnostics, and alarms when they are raised or cleared.
class LiveView {
public:
    static constexpr int kFramesPerSecond = 10;

    // The view on the terminal, or nothing (with a note on standard error) when standard output is
    // no terminal, so the run shows lines as usual.
    static std::unique_ptr<LiveView> Open(const RunConfig& config);

    explicit LiveView(const RunConfig& config);
    ~LiveView();
    LiveView(const LiveView&) = delete;
    LiveView& operator=(const LiveView&) = delete;

    void operator()(const event::HostCall& e);
    template <typename Event>
    void operator()(const Event& e)
    {
        board_(e);
        lines_(e);
    }

    // Draws the last frame and gives the terminal back (cursor, scroll region, attributes).
    void close();

private:
    void drawLoop();
    void drawFrame();

    LiveBoard board_;
    LineView lines_;
    TerminalScreen screen_;
    std::mutex alarmsMutex_;
    std::map<std::pair<unsigned int, std::string>, bool> alarms_;  // (device, alarm id) -> standing
    std::mutex mutex_;
    std::condition_variable wake_;
    bool closing_ = false;
    std::thread drawer_;
};

}  // namespace devhost::live
