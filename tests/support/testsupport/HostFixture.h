#pragma once
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "hostemu/EmulatedHost.h"

namespace testsupport {

// A journal subscriber that is removed when the test leaves its scope.
class Subscription {
public:
    explicit Subscription(hostemu::Journal::Subscriber subscriber)
        : id_(hostemu::host().journal.subscribe(std::move(subscriber)))
    {
    }
    ~Subscription() { hostemu::host().journal.unsubscribe(id_); }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;

private:
    int id_;
};

// Every test starts with an empty journal and the host's default results.
class HostFixture : public ::testing::Test {
protected:
    void SetUp() override { hostemu::host().reset(); }
    void TearDown() override { hostemu::host().reset(); }

    static hostemu::Journal& journal() { return hostemu::host().journal; }

    // The events of one kind that a device caused, in order.
    template <typename Event>
    static std::vector<Event> events(const SMDVDevice* device = nullptr)
    {
        std::vector<Event> selected;
        for (const auto& record : device ? journal().entriesOf(device) : journal().entries()) {
            if (const auto* event = std::get_if<Event>(&record.event)) {
                selected.push_back(*event);
            }
        }
        return selected;
    }
};

}  // namespace testsupport
