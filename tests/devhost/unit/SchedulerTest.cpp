/*
 * Runs the real scheduler on real threads and clocks and checks its promises: one work at a time
 * per device, bounded workers, task order, start offsets, and a clean stop. A typical test
 * registers callbacks with addDevice(), calls start(), brings about a known state and then calls
 * stop() before judging the results. Gate holds a poll at a chosen point, Eventually() waits for a
 * state instead of assuming a delay, and Overlap records how many works ran together. Results kept
 * in plain variables are read only once the work that writes them has ended.
 */
#include "run/scheduling/Scheduler.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "run/scheduling/Stagger.h"
#include "testkit/BuildSpeed.h"

namespace devhost::scheduling {
namespace {

using namespace std::chrono_literals;
using Clock = Scheduler::Clock;

// Every wait in these tests gives up after this long, so a broken scheduler fails instead of hanging.
constexpr auto kPatience = 30s;

// True once `condition` holds; false if it still does not after kPatience.
bool Eventually(const std::function<bool()>& condition)
{
    // The condition is tested before the deadline, so one that already holds costs no sleep. It
    // runs again and again on the test's thread, so what it reads must be atomic or locked, and
    // any side effect it has is repeated until it returns true.
    const auto deadline = Clock::now() + kPatience;
    while (!condition()) {
        if (Clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(200us);
    }
    return true;
}

// Holds the polls that wait on it until opened.
class Gate {
public:
    // The predicate covers both spurious wake-ups and a gate opened before the wait began. Nothing
    // closes a gate again, so polls that arrive after open() pass straight through.
    void wait()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        opened_.wait(lock, [this] { return open_; });
    }
    void open()
    {
        {
            // The flag changes under the mutex, so a waiter cannot test it, find it closed and
            // then miss the notification before it sleeps.
            std::lock_guard<std::mutex> lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

// Counts how many works of one kind run at once, and the most ever seen.
class Overlap {
public:
    // Must be paired with leave(). The count may be entered from several threads at once.
    void enter()
    {
        // The increment's own result is used, since reading inside_ again could miss this thread's
        // peak if another left in between.
        const int now = ++inside_;
        int seen = most_.load();
        // Raises the maximum without a lock. A failed exchange reloads seen: with now 3 and seen
        // 2, if another thread stores 4 first, seen becomes 4 and the loop ends without lowering
        // it.
        while (now > seen && !most_.compare_exchange_weak(seen, now)) {
        }
    }
    void leave() { --inside_; }
    int inside() const { return inside_; }
    int most() const { return most_; }

private:
    std::atomic<int> inside_{0};
    std::atomic<int> most_{0};
};

// Sets the two values the tests vary; the other options keep their defaults unless a test changes
// them afterwards.
SchedulerOptions Options(std::size_t maxInFlight, std::chrono::nanoseconds period)
{
    SchedulerOptions options;
    options.maxInFlight = maxInFlight;
    options.period = period;
    return options;
}

// One way to spoil valid options, and a part of the message that the refusal must contain.
struct RefusedCase {
    const char* name;
    std::function<void(SchedulerOptions&)> change;
    const char* says;
};

TEST(Scheduler, RefusesOptionsItCannotServe)
{
    const RefusedCase cases[] = {
        {"no poll in flight", [](SchedulerOptions& o) { o.maxInFlight = 0; }, "at least one poll"},
        {"more sockets than descriptors", [](SchedulerOptions& o) { o.maxInFlight = 1000000; },
         "1000000 polls in flight need a socket each"},
        {"zero period", [](SchedulerOptions& o) { o.period = 0s; }, "at most one day"},
        {"period over a day", [](SchedulerOptions& o) { o.period = 25h; }, "at most one day"},
        {"no queue", [](SchedulerOptions& o) { o.maxQueuedPerDevice = 0; }, "at least one request"},
        {"stack below the minimum", [](SchedulerOptions& o) { o.stackBytes = 1024; }, "stack must be at least"},
        {"no idle time", [](SchedulerOptions& o) { o.idleWorkerTimeout = 0s; }, "idle time"},
    };
    for (const RefusedCase& c : cases) {
        // Each case starts from fresh, acceptable options and breaks one field, so the refusal can
        // only come from that field.
        SchedulerOptions options = Options(4, 1s);
        c.change(options);
        try {
            Scheduler scheduler(options);
            // Records the failure without leaving the test, so the remaining cases still run.
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const SchedulerError& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << c.name << ": " << e.what();
        }
    }
}

// Polls and tasks of one device, from many threads at once, never overlap; the pool stays within its bound.
TEST(Scheduler, NeverWorksOnADeviceTwiceAtOnceAndStaysWithinTheBound)
{
    // Fewer devices and tasks where the build is many times slower (sanitizers, an emulator).
    constexpr std::size_t kDevices = testkit::SizedForBuild(1000, 200);
    constexpr std::size_t kPostsEach = testkit::SizedForBuild(20000, 4000);
    constexpr std::size_t kMaxInFlight = 16;
    Scheduler scheduler(Options(kMaxInFlight, 1ms));
    // Atomics can be neither copied nor moved, so these vectors get their full size here and must
    // not grow later.
    std::vector<Overlap> perDevice(kDevices);
    std::vector<std::atomic<int>> polls(kDevices);
    Overlap all;
    const auto work = [&](std::size_t i) {
        perDevice[i].enter();
        all.enter();
        // Giving up the processor while inside both counters invites another thread to overlap,
        // which makes a broken exclusion likelier to show.
        std::this_thread::yield();
        all.leave();
        perDevice[i].leave();
    };
    for (std::size_t i = 0; i < kDevices; ++i) {
        scheduler.addDevice(
            [&, i] {
                work(i);
                ++polls[i];
            },
            StaggeredStart(i, kDevices, 1ms));
    }
    scheduler.start();
    std::atomic<bool> posting{true};
    std::vector<std::thread> posters;
    for (std::size_t p = 0; p < 4; ++p) {
        posters.emplace_back([&, p] {
            for (std::size_t n = 0; posting && n < kPostsEach; ++n) {
                // Steps of 7 share no factor with 1000 or 200 devices, so a poster reaches each
                // device once per round of that many posts. The result is ignored because a full
                // queue is acceptable here.
                scheduler.post((n * 7 + p) % kDevices, [&, n, p] { work((n * 7 + p) % kDevices); });
            }
        });
    }
    EXPECT_TRUE(Eventually([&] {
        return std::all_of(polls.begin(), polls.end(), [](const std::atomic<int>& n) { return n >= 3; });
    }));
    // Lets the posters quit early once the polls are done; they are joined before stop(), so no
    // post is under way after it.
    posting = false;
    for (std::thread& poster : posters) {
        poster.join();
    }
    scheduler.stop();
    for (std::size_t i = 0; i < kDevices; ++i) {
        // Exactly 1 also proves that the device was worked on at all, which a mere upper bound
        // would not.
        ASSERT_EQ(perDevice[i].most(), 1) << "device " << i;
    }
    EXPECT_LE(all.most(), static_cast<int>(kMaxInFlight));
    EXPECT_LE(scheduler.stats().peakWorkers, kMaxInFlight);
}

// With every worker held by a blocking poll, the other due devices wait instead of getting more workers.
TEST(Scheduler, HoldsPollsInFlightAtTheBound)
{
    constexpr std::size_t kDevices = 64;
    constexpr std::size_t kMaxInFlight = 8;
    Scheduler scheduler(Options(kMaxInFlight, 10ms));
    Gate gate;
    Overlap inFlight;
    std::vector<std::atomic<int>> polls(kDevices);
    for (std::size_t i = 0; i < kDevices; ++i) {
        scheduler.addDevice(
            [&, i] {
                // Entered before the gate, so a blocked poll counts as in flight.
                inFlight.enter();
                gate.wait();
                inFlight.leave();
                ++polls[i];
            },
            0ms);
    }
    scheduler.start();
    // Waits for both halves of the full state: 8 polls inside the gate and the other 64 - 8 = 56
    // devices due but without a worker. The worker count checked next would mean little before
    // that.
    ASSERT_TRUE(Eventually([&] {
        return inFlight.inside() == static_cast<int>(kMaxInFlight) &&
               scheduler.stats().ready == kDevices - kMaxInFlight;
    }));
    EXPECT_EQ(scheduler.stats().workers, kMaxInFlight);
    gate.open();
    // Two polls of each device show that those left waiting were served once workers came free,
    // and that polling went on.
    EXPECT_TRUE(Eventually([&] {
        return std::all_of(polls.begin(), polls.end(), [](const std::atomic<int>& n) { return n >= 2; });
    }));
    scheduler.stop();
    EXPECT_EQ(inFlight.most(), static_cast<int>(kMaxInFlight));
    EXPECT_EQ(scheduler.stats().peakWorkers, kMaxInFlight);
}

TEST(Scheduler, ABlockingPollStallsOnlyItsOwnDevice)
{
    constexpr std::size_t kOthers = 20;
    Scheduler scheduler(Options(4, 5ms));
    Gate gate;
    std::atomic<int> deadPolls{0};
    std::atomic<bool> deadReturned{false};
    std::atomic<int> deadTasks{0};
    const std::size_t dead = scheduler.addDevice(
        [&] {
            // Only the first poll blocks; later ones return at once, so the device can show that
            // it recovers.
            if (++deadPolls == 1) {
                gate.wait();
                deadReturned = true;
            }
        },
        0ms);
    std::vector<std::atomic<int>> polls(kOthers);
    std::atomic<int> otherTasks{0};
    std::vector<std::size_t> others;
    for (std::size_t i = 0; i < kOthers; ++i) {
        others.push_back(scheduler.addDevice([&, i] { ++polls[i]; }, StaggeredStart(i, kOthers, 5ms)));
    }
    scheduler.start();
    ASSERT_TRUE(Eventually([&] { return deadPolls == 1; }));
    EXPECT_EQ(scheduler.post(dead, [&] { ++deadTasks; }), PostResult::Accepted);
    EXPECT_EQ(scheduler.post(others[3], [&] { ++otherTasks; }), PostResult::Accepted);
    // Twenty polls at a 5 ms period take at least 19 periods, about 95 ms, all while the first
    // device is still held. One of the four workers is stuck, so three carry the others.
    EXPECT_TRUE(Eventually([&] {
        return otherTasks == 1 &&
               std::all_of(polls.begin(), polls.end(), [](const std::atomic<int>& n) { return n >= 20; });
    }));
    EXPECT_FALSE(deadReturned);
    EXPECT_EQ(deadTasks, 0);  // it waits behind its own device's poll, not anyone else's
    gate.open();
    // Both the task that waited and the device's regular polling must go on once the poll returns.
    EXPECT_TRUE(Eventually([&] { return deadTasks == 1 && deadPolls >= 2; }));
    scheduler.stop();
}

TEST(Scheduler, RunsEachDevicesTasksInPostingOrder)
{
    constexpr std::size_t kDevices = 50;
    constexpr int kTasks = 200;
    Scheduler scheduler(Options(8, 2ms));
    // Written only by the device's own work, which the scheduler never runs twice at once.
    std::vector<std::vector<int>> seen(kDevices);
    std::vector<std::atomic<int>> polls(kDevices);
    for (std::size_t i = 0; i < kDevices; ++i) {
        scheduler.addDevice(
            [&, i] {
                // Marks a poll among the task numbers, so that polls and tasks really mix in one
                // list; the marks are filtered out below.
                seen[i].push_back(-1);
                ++polls[i];
            },
            StaggeredStart(i, kDevices, 2ms));
    }
    scheduler.start();
    std::atomic<int> done{0};
    std::vector<std::thread> posters;
    for (std::size_t p = 0; p < 4; ++p) {
        posters.emplace_back([&, p] {
            for (int n = 0; n < kTasks; ++n) {
                // Poster p serves devices p, p + 4, p + 8 and so on, so each device has a single
                // poster and therefore one well-defined posting order.
                for (std::size_t i = p; i < kDevices; i += 4) {
                    // Up to 200 tasks may pile up on a device, and each must be accepted, so the
                    // default queue bound has to allow for that backlog. A failed assertion ends
                    // only this poster's function.
                    ASSERT_EQ(scheduler.post(i, [&, i, n] {
                        seen[i].push_back(n);
                        ++done;
                    }), PostResult::Accepted);
                }
            }
        });
    }
    for (std::thread& poster : posters) {
        poster.join();
    }
    // The tasks may all be done before the last staggered start: every device is polled all the same.
    ASSERT_TRUE(Eventually([&] {
        return done == static_cast<int>(kDevices) * kTasks &&
               std::all_of(polls.begin(), polls.end(), [](const std::atomic<int>& n) { return n > 0; });
    }));
    // Ends the polls that still append to the lists, which are read without a lock from here on.
    scheduler.stop();
    for (std::size_t i = 0; i < kDevices; ++i) {
        std::vector<int> tasks;
        std::copy_if(seen[i].begin(), seen[i].end(), std::back_inserter(tasks), [](int n) { return n >= 0; });
        // The count is checked first, since a list with lost tasks could still be sorted.
        ASSERT_EQ(tasks.size(), static_cast<std::size_t>(kTasks)) << "device " << i;
        EXPECT_TRUE(std::is_sorted(tasks.begin(), tasks.end())) << "device " << i;
    }
}

TEST(Scheduler, RefusesTasksBeyondTheQueueBoundAndForClosedDevices)
{
    SchedulerOptions options = Options(2, 5ms);
    options.maxQueuedPerDevice = 4;
    Scheduler scheduler(options);
    Gate gate;
    std::atomic<int> polls{0};
    const std::size_t device = scheduler.addDevice(
        [&] {
            // Holding the first poll keeps the queue from draining, so the number of waiting tasks
            // is known exactly.
            if (++polls == 1) {
                gate.wait();
            }
        },
        0ms);
    const std::size_t other = scheduler.addDevice([] {}, 0ms);
    scheduler.start();
    ASSERT_TRUE(Eventually([&] { return polls == 1; }));
    std::vector<int> ran;  // only the device's tasks write it
    for (int n = 0; n < 4; ++n) {
        EXPECT_EQ(scheduler.post(device, [&ran, n] { ran.push_back(n); }), PostResult::Accepted) << n;
    }
    // The fifth task is refused and must not be kept either: 99 may not turn up in the list below.
    EXPECT_EQ(scheduler.post(device, [&ran] { ran.push_back(99); }), PostResult::QueueFull);
    EXPECT_EQ(scheduler.post(other, [] {}), PostResult::Accepted);  // the bound is per device
    gate.open();
    std::atomic<bool> after{false};
    // Posting is retried until the drained queue has room. The loop ends at the first acceptance,
    // so this task is queued once.
    ASSERT_TRUE(Eventually([&] { return scheduler.post(device, [&] { after = true; }) == PostResult::Accepted; }));
    // The device's tasks run in order and one at a time, so when this last one has run, the four
    // before it are finished and their list can be read without a lock.
    ASSERT_TRUE(Eventually([&] { return after.load(); }));
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3}));

    scheduler.retire(device);
    EXPECT_EQ(scheduler.post(device, [] {}), PostResult::Closed);
    // Read after retire(), so a poll that began earlier may still be added to it later, but no
    // more than that one.
    const int pollsAtRetire = polls;
    scheduler.stop();
    EXPECT_LE(polls - pollsAtRetire, 1);  // at most the poll that was already under way
    // Stopping closes the devices that were never retired as well.
    EXPECT_EQ(scheduler.post(other, [] {}), PostResult::Closed);
}

struct StaggerCase {
    std::size_t index;
    std::size_t count;
    std::chrono::nanoseconds period;
    std::chrono::nanoseconds offset;
};

TEST(Scheduler, StaggeredStartsSpreadEvenlyOverThePeriod)
{
    // The offset is period * index / count: 4999 of 5000 in one second is 999.8 ms. An index equal
    // to the count gives 0, and so does a count of 0, where a plain division would fail.
    const StaggerCase cases[] = {
        {0, 4, 1s, 0ms},           {1, 4, 1s, 250ms},         {3, 4, 1s, 750ms},
        {4999, 5000, 1s, 999800us}, {2, 3, 3s, 2s},            {0, 1, 1s, 0ms},
        {4, 4, 1s, 0ms},           {0, 0, 1s, 0ms},
    };
    for (const StaggerCase& c : cases) {
        EXPECT_EQ(StaggeredStart(c.index, c.count, c.period), c.offset) << c.index << " of " << c.count;
    }
}

TEST(Scheduler, FirstPollsFollowTheStartOffsets)
{
    constexpr std::size_t kDevices = 10;
    // One worker per device, so no first poll is delayed for want of a worker. The starts lie 100
    // ms apart, from 0 to 900 ms.
    Scheduler scheduler(Options(kDevices, 1s));
    std::mutex mutex;
    std::vector<std::size_t> order;
    std::vector<Clock::time_point> firstPoll(kDevices);
    // Added last-offset first, so that adding order cannot pass for start order.
    for (std::size_t n = kDevices; n-- > 0;) {
        scheduler.addDevice(
            [&, n] {
                std::lock_guard<std::mutex> lock(mutex);
                // A default time point means "not polled yet"; repeats after the first period must
                // neither overwrite the time nor enter the order twice.
                if (firstPoll[n] == Clock::time_point{}) {
                    firstPoll[n] = Clock::now();
                    order.push_back(n);
                }
            },
            StaggeredStart(n, kDevices, 1s));
    }
    // Taken before start(), so the measured gap can come out longer than the offset but not
    // shorter because of the measurement.
    const Clock::time_point begin = Clock::now();
    scheduler.start();
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return order.size() == kDevices;
    }));
    scheduler.stop();
    std::vector<std::size_t> expected(kDevices);
    for (std::size_t n = 0; n < kDevices; ++n) {
        expected[n] = n;
        // Only earliness is an error: a busy machine may delay a poll, so no upper limit is set.
        EXPECT_GE(firstPoll[n] - begin, StaggeredStart(n, kDevices, 1s)) << "device " << n << " started early";
    }
    EXPECT_EQ(order, expected);
}

// A poll that overruns is followed once at its end, then the period resumes from there: no burst.
TEST(Scheduler, AnOverrunIsNotCaughtUp)
{
    constexpr auto kPeriod = 50ms;
    Scheduler scheduler(Options(2, kPeriod));
    Gate gate;
    std::mutex mutex;
    std::vector<Clock::time_point> starts;
    std::vector<Clock::time_point> ends;
    std::atomic<int> otherPolls{0};
    scheduler.addDevice(
        [&] {
            const Clock::time_point start = Clock::now();
            bool first = false;
            {
                std::lock_guard<std::mutex> lock(mutex);
                starts.push_back(start);
                first = starts.size() == 1;
            }
            if (first) {
                gate.wait();
            }
            std::lock_guard<std::mutex> lock(mutex);
            ends.push_back(Clock::now());
        },
        0ms);
    scheduler.addDevice([&] { ++otherPolls; }, 0ms);
    scheduler.start();
    // Five polls of the other device take at least four periods, all spent in this device's first poll.
    ASSERT_TRUE(Eventually([&] { return otherPolls >= 5; }));
    gate.open();
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard<std::mutex> lock(mutex);
        // Counts ends, not starts: four finished polls guarantee that both starts[3] and ends[0]
        // exist.
        return ends.size() >= 4;
    }));
    scheduler.stop();
    std::lock_guard<std::mutex> lock(mutex);
    // The other device may have polled once before this one started, so count three periods, not four.
    EXPECT_GE(ends[0] - starts[0], 3 * kPeriod);
    // If the first poll ends at 200 ms, the second may start at once, the third not before 250 ms
    // and the fourth not before 300 ms. Catching up would put them right behind one another.
    EXPECT_GE(starts[1], ends[0]);
    EXPECT_GE(starts[2] - ends[0], kPeriod) << "the missed polls were caught up in a burst";
    EXPECT_GE(starts[3] - ends[0], 2 * kPeriod) << "the missed polls were caught up in a burst";
}

TEST(Scheduler, StopLetsRunningWorkEndAndRunsNothingNew)
{
    Scheduler scheduler(Options(4, 1ms));
    Gate gate;
    std::atomic<bool> blockedEntered{false};
    std::atomic<bool> blockedFinished{false};
    std::atomic<int> blockedTasks{0};
    std::atomic<int> otherPolls{0};
    const std::size_t blocked = scheduler.addDevice(
        [&] {
            // The exchange returns the old value, so just the first poll sees false and blocks.
            if (!blockedEntered.exchange(true)) {
                gate.wait();
                blockedFinished = true;
            }
        },
        0ms);
    for (int i = 0; i < 8; ++i) {
        scheduler.addDevice([&] { ++otherPolls; }, 0ms);
    }
    scheduler.start();
    ASSERT_TRUE(Eventually([&] { return blockedEntered && otherPolls > 100; }));
    // These queue behind the blocked poll, so none can have run by the time the scheduler is
    // stopped.
    for (int n = 0; n < 3; ++n) {
        ASSERT_EQ(scheduler.post(blocked, [&] { ++blockedTasks; }), PostResult::Accepted);
    }
    std::atomic<bool> stopReturned{false};
    std::size_t dropped = 0;
    // stop() waits for the held poll, so it needs its own thread; called here it would keep this
    // one from ever opening the gate.
    std::thread stopper([&] {
        dropped = scheduler.stop();
        stopReturned = true;
    });
    // The gate must stay shut until stopping has begun, or the blocked device could finish its
    // poll and run the queued tasks first.
    ASSERT_TRUE(Eventually([&] { return scheduler.stats().stopping; }));
    EXPECT_FALSE(stopReturned) << "stop returned while a poll was still running";
    gate.open();
    // The join also makes the plain variable dropped readable here.
    stopper.join();
    EXPECT_TRUE(blockedFinished);
    EXPECT_EQ(blockedTasks, 0);
    // Tasks still waiting are discarded, and stop() reports how many.
    EXPECT_EQ(dropped, 3u);
    EXPECT_EQ(scheduler.stats().workers, 0u);
    const int pollsAtStop = otherPolls;
    std::this_thread::sleep_for(20ms);  // twenty periods in which a worker left running would poll
    EXPECT_EQ(otherPolls, pollsAtStop);
    // A second stop is allowed and finds nothing left to drop.
    EXPECT_EQ(scheduler.stop(), 0u);
}

// The sanitizers enlarge small thread stacks for their own use; the stack must still be far below the
// system's default of several MiB.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kStackAllowance = 2 * devhost::scheduling::kWorkerStackBytes;
#else
constexpr std::size_t kStackAllowance = devhost::scheduling::kWorkerStackBytes + 64 * 1024;
#endif

TEST(Scheduler, WorkersRunOnSmallStacks)
{
    const SchedulerOptions options = Options(1, 1ms);
    Scheduler scheduler(options);
    std::atomic<std::size_t> stack{0};
    scheduler.addDevice(
        [&] {
            pthread_attr_t attributes;
            // The non-portable call reads the running thread's actual attributes. On success they
            // must be destroyed again; on failure stack stays 0 and the wait below times out.
            if (::pthread_getattr_np(::pthread_self(), &attributes) == 0) {
                std::size_t size = 0;
                ::pthread_attr_getstacksize(&attributes, &size);
                ::pthread_attr_destroy(&attributes);
                stack = size;
            }
        },
        0ms);
    scheduler.start();
    ASSERT_TRUE(Eventually([&] { return stack != 0; }));
    scheduler.stop();
    // The system may grant more than was asked for, but not less; the upper limit then catches a
    // worker that got the default size.
    EXPECT_GE(stack.load(), options.stackBytes);
    EXPECT_LE(stack.load(), kStackAllowance);
}

// Workers a burst needed end when idle, and devices added after the start are polled all the same.
TEST(Scheduler, IdleWorkersEndAndLateDevicesArePolled)
{
    constexpr std::size_t kDevices = 8;
    // The period is much longer than the 20 ms idle time, so workers run out of work and time out
    // between two rounds of polls.
    SchedulerOptions options = Options(kDevices, 300ms);
    options.idleWorkerTimeout = 20ms;
    Scheduler scheduler(options);
    Gate gate;
    // The extra slot is for the device added later.
    std::vector<std::atomic<int>> polls(kDevices + 1);
    for (std::size_t i = 0; i < kDevices; ++i) {
        scheduler.addDevice(
            [&, i] {
                // Holding each first poll forces the pool up to one worker per device, since none
                // can be reused.
                if (++polls[i] == 1) {
                    gate.wait();
                }
            },
            0ms);
    }
    scheduler.start();
    ASSERT_TRUE(Eventually([&] { return scheduler.stats().workers == kDevices; }));
    gate.open();
    EXPECT_TRUE(Eventually([&] { return scheduler.stats().workers < kDevices; }));
    scheduler.addDevice([&] { ++polls[kDevices]; }, 0ms);
    EXPECT_TRUE(Eventually([&] {
        // The ninth device is included, and the first eight need a second poll, which comes after
        // the pool has begun to shrink.
        return std::all_of(polls.begin(), polls.end(), [](const std::atomic<int>& n) { return n >= 2; });
    }));
    scheduler.stop();
}

// While one worker is held by a blocking poll, another serves the polls that fall due, however they came.
TEST(Scheduler, PollsFallingDueWhileAWorkerIsBlockedAreServed)
{
    struct Case {
        const char* name;
        std::chrono::nanoseconds offset;  // of the other device
        bool addedWhileBlocked;
    };
    const Case cases[] = {
        {"due with the blocking poll", 0ms, false},
        {"due a little later", 30ms, false},
        {"added while the poll blocks", 0ms, true},
    };
    for (const Case& c : cases) {
        SchedulerOptions options = Options(2, 20ms);  // just enough: one worker blocked, one to serve
        options.idleWorkerTimeout = 1h;                // so that a worker that misses a wake-up is not rescued
        Scheduler scheduler(options);
        Gate gate;
        std::atomic<bool> blocked{false};
        std::atomic<int> polls{0};
        scheduler.addDevice(
            [&] {
                // Blocks once, so that after the gate opens the device no longer occupies a
                // worker.
                if (!blocked.exchange(true)) {
                    gate.wait();
                }
            },
            0ms);
        const auto addOther = [&] { scheduler.addDevice([&] { ++polls; }, c.offset); };
        if (!c.addedWhileBlocked) {
            addOther();
        }
        scheduler.start();
        // EXPECT rather than ASSERT: a failure must still reach gate.open(), or stopping would
        // wait for a poll that cannot return.
        EXPECT_TRUE(Eventually([&] { return blocked.load(); })) << c.name;
        if (c.addedWhileBlocked) {
            addOther();
        }
        // Five polls come only from the second worker, as the gate is still shut.
        EXPECT_TRUE(Eventually([&] { return polls >= 5; })) << c.name;
        gate.open();
        scheduler.stop();
    }
}

// A device added while no worker is busy is polled at once, whatever the idle workers wait for.
TEST(Scheduler, ADeviceAddedToAnIdleSchedulerIsPolled)
{
    struct Case {
        const char* name;
        std::chrono::nanoseconds period;
        // Long where workers must not end, so that one that misses a wake-up is not rescued by its idle time.
        std::chrono::nanoseconds idleWorkerTimeout;
        std::function<void(Scheduler&)> bringAbout;  // on the started scheduler
    };
    const Case cases[] = {
        {"no device before", 1h, 1h, [](Scheduler&) {}},
        {"every worker ended idle", 50ms, 20ms,
         [](Scheduler& scheduler) {
             // Shared ownership, because the callback may outlive this function: in the last case
             // the device stays registered after the lambda returns.
             auto polls = std::make_shared<std::atomic<int>>(0);
             const std::size_t device = scheduler.addDevice([polls] { ++*polls; }, 0ms);
             ASSERT_TRUE(Eventually([&] { return *polls >= 1; }));
             // With its only device retired, the scheduler has nothing due, so the workers reach
             // their 20 ms idle limit and the count falls to 0.
             scheduler.retire(device);
             ASSERT_TRUE(Eventually([&] { return scheduler.stats().workers == 0; }));
         }},
        {"the other device's next poll an hour away", 1h, 1h,
         [](Scheduler& scheduler) {
             auto polls = std::make_shared<std::atomic<int>>(0);
             scheduler.addDevice([polls] { ++*polls; }, 0ms);
             // busy must be 0 as well: the counter rises inside the poll, before the worker has
             // gone back to waiting.
             ASSERT_TRUE(Eventually([&] { return *polls == 1 && scheduler.stats().busy == 0; }));
         }},
    };
    for (const Case& c : cases) {
        SchedulerOptions options = Options(4, c.period);
        options.idleWorkerTimeout = c.idleWorkerTimeout;
        Scheduler scheduler(options);
        // Started without a device, so whatever is added from here on has to wake or create a
        // worker by itself.
        scheduler.start();
        c.bringAbout(scheduler);
        std::atomic<bool> polled{false};
        scheduler.addDevice([&] { polled = true; }, 0ms);
        EXPECT_TRUE(Eventually([&] { return polled.load(); })) << c.name;
        scheduler.stop();
    }
}

}  // namespace
}  // namespace devhost::scheduling
