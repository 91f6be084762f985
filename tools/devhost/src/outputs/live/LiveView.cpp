/*
 * Connects the run's events to the terminal. Events update the board on the threads that deliver
 * them, and some also go to the line view, while a drawing thread regularly turns a snapshot of
 * the board into a frame. Closing stops that thread before the last frame is drawn and the
 * terminal restored.
 */
#include "outputs/live/LiveView.h"

#include <chrono>
#include <stdexcept>

#include "outputs/Console.h"
#include "outputs/live/LiveTable.h"
#include "hostemu/EmulatedHost.h"

namespace devhost::live {

std::unique_ptr<LiveView> LiveView::Open(const RunConfig& config)
{
    if (!TerminalScreen::Usable()) {
        PrintError("devhost: --live needs a terminal on standard output; showing lines instead");
        return nullptr;
    }
    try {
        return std::make_unique<LiveView>(config);
    } catch (const std::runtime_error& e) {
        PrintError(std::string("devhost: ") + e.what() + "; showing lines instead");
        return nullptr;
    }
}

LiveView::LiveView(const RunConfig& config) : board_(config.devices)
{
    drawFrame();
    // Started last, because drawLoop uses the other members at once.
    drawer_ = std::thread(&LiveView::drawLoop, this);
}

LiveView::~LiveView()
{
    close();
}

void LiveView::operator()(const event::HostCall& e)
{
    board_(e);
    // Per-poll calls (records, threshold checks, reports) are what the rows show; an alarm's line
    // is kept when its state changes.
    const auto* alarm = std::get_if<hostemu::ev::CheckThresholdBool>(&e.entry.event);
    if (alarm == nullptr) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(alarmsMutex_);
        // A new alarm starts as false, so a first check that finds it clear prints nothing.
        bool& standing = alarms_[{e.entry.dataId, alarm->alarmId}];
        if (standing == alarm->state) {
            return;
        }
        standing = alarm->state;
    }
    lines_(e);
}

void LiveView::drawFrame()
{
    const TerminalScreen::Size size = screen_.size();
    screen_.draw(FormatTable(board_.snapshot(), hostemu::NowUnixMs(), size.rows, size.columns));
}

void LiveView::drawLoop()
{
    std::unique_lock<std::mutex> lock(mutex_);
    while (!wake_.wait_for(lock, std::chrono::milliseconds(1000 / kFramesPerSecond), [this] { return closing_; })) {
        // Drawing runs unlocked so that close() can set closing_ without waiting for the terminal.
        lock.unlock();
        drawFrame();
        lock.lock();
    }
}

void LiveView::close()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Lets the destructor follow an explicit close() without joining twice.
        if (closing_) {
            return;
        }
        closing_ = true;
    }
    wake_.notify_all();
    drawer_.join();
    drawFrame();
    screen_.restore();
}

}  // namespace devhost::live
