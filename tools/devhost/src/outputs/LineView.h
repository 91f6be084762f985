#pragma once
#include "outputs/LinkState.h"
#include "run/RunEvents.h"

namespace devhost {

// The run as a person watches it on standard output: one line per published record and per alarm
// or report call, what devhost does to each device, and each device's link going down or up.
class LineView {
public:
    void operator()(const event::HostCall& e);
    void operator()(const event::Start& e);
    void operator()(const event::PollStart&) {}
    void operator()(const event::Poll& e) { links_(e); }
    void operator()(const event::Cache& e);
    void operator()(const event::Control& e);
    void operator()(const event::Error& e);
    void operator()(const event::Stop& e);

private:
    LinkState links_;
};

}  // namespace devhost
