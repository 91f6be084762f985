/*
 * Runs descriptor handlers, timers and handed-over tasks one after another on a single thread, so
 * they need no lock among themselves. Each pass waits no longer than the earliest timer,
 * dispatches the ready tokens, then fires the timers that are due. Other threads enter through
 * call(), which queues a task under mutex_ and writes to an eventfd; the destructor uses the same
 * eventfd to wake the loop and end it.
 */
#include "EventLoop.h"

#include "fieldsim/Server.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace fieldsim {
namespace {

constexpr int kEventsPerWait = 256;
constexpr int kLongestWaitMs = 60'000;

std::mutex gSharedMutex;
std::weak_ptr<EventLoop> gShared;

}  // namespace

std::shared_ptr<EventLoop> EventLoop::Shared()
{
    // Held through creation, so that two first callers cannot each build a loop.
    std::lock_guard<std::mutex> lock(gSharedMutex);
    std::shared_ptr<EventLoop> loop = gShared.lock();
    if (!loop) {
        loop = std::make_shared<EventLoop>();
        gShared = loop;
    }
    return loop;
}

EventLoop::EventLoop()
{
    epollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (epollFd_ < 0 || wakeFd_ < 0) {
        const std::string reason = std::strerror(errno);
        if (epollFd_ >= 0)
            ::close(epollFd_);
        if (wakeFd_ >= 0)
            ::close(wakeFd_);
        throw std::runtime_error("cannot set up the event loop: " + reason);
    }
    epoll_event wake{};
    wake.events = EPOLLIN;
    // Token 0 marks the wake-up descriptor; nextToken_ starts at 1, so run() can tell it from a
    // watched one.
    wake.data.u64 = 0;
    ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, wakeFd_, &wake);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kServingThreadStack);
    const int failed = pthread_create(&thread_, &attributes, &EventLoop::runThread, this);
    pthread_attr_destroy(&attributes);
    // The destructor does not run when a constructor throws, so both descriptors are closed here.
    // pthread_create returns its error code instead of setting errno.
    if (failed != 0) {
        ::close(epollFd_);
        ::close(wakeFd_);
        throw std::runtime_error(std::string("cannot start the serving thread: ") + std::strerror(failed));
    }
}

EventLoop::~EventLoop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    const uint64_t one = 1;
    if (::write(wakeFd_, &one, sizeof one) < 0) {
        // The counter is full, so a wake-up is pending anyway.
    }
    // The thread may still be using both descriptors, so they are closed after it has ended.
    pthread_join(thread_, nullptr);
    ::close(epollFd_);
    ::close(wakeFd_);
}

EventLoop::Token EventLoop::watch(int fd, uint32_t events, Handler handler)
{
    const Token token = nextToken_++;
    epoll_event event{};
    event.events = events;
    event.data.u64 = token;
    if (::epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &event) != 0)
        return 0;
    watched_.emplace(token, Watched{fd, std::make_shared<Handler>(std::move(handler))});
    return token;
}

void EventLoop::modify(Token token, uint32_t events)
{
    const auto found = watched_.find(token);
    if (found == watched_.end())
        return;
    epoll_event event{};
    event.events = events;
    // EPOLL_CTL_MOD replaces the user data too, so the token must be given again.
    event.data.u64 = token;
    ::epoll_ctl(epollFd_, EPOLL_CTL_MOD, found->second.fd, &event);
}

void EventLoop::unwatch(Token token)
{
    const auto found = watched_.find(token);
    if (found == watched_.end())
        return;
    ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, found->second.fd, nullptr);
    watched_.erase(found);
}

EventLoop::Token EventLoop::at(Clock::time_point when, std::function<void()> callback)
{
    const Token token = nextToken_++;
    // A multimap iterator stays valid while other timers come and go, so cancel() can erase by it
    // without a search by time.
    timerIndex_.emplace(token, timers_.emplace(when, std::make_pair(token, std::move(callback))));
    return token;
}

void EventLoop::cancel(Token timer)
{
    const auto found = timerIndex_.find(timer);
    if (found == timerIndex_.end())
        return;
    timers_.erase(found->second);
    timerIndex_.erase(found);
}

void EventLoop::call(const std::function<void()>& task)
{
    // Queued from the loop's own thread, the task would wait for the very thread that has to run
    // it.
    if (onLoopThread()) {
        task();
        return;
    }
    // Lives on the caller's stack; the wait below keeps it there until runTasks() has set done.
    Task handed{&task};
    std::unique_lock<std::mutex> lock(mutex_);
    tasks_.push_back(&handed);
    const uint64_t one = 1;
    if (::write(wakeFd_, &one, sizeof one) < 0) {
        // The counter is full, so a wake-up is pending anyway.
    }
    done_.wait(lock, [&] { return handed.done; });
}

bool EventLoop::onLoopThread() const
{
    return pthread_equal(pthread_self(), thread_) != 0;
}

void* EventLoop::runThread(void* self)
{
    static_cast<EventLoop*>(self)->run();
    return nullptr;
}

// Rounded up, so that a timer is never found early and waited for again at once.
int EventLoop::waitMs()
{
    if (timers_.empty())
        return kLongestWaitMs;
    const auto left = timers_.begin()->first - Clock::now();
    if (left <= Clock::duration::zero())
        return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    // The cap keeps the cast within int; a timer due in 150 s is reached over several waits.
    return static_cast<int>(std::min<long long>(ms, kLongestWaitMs));
}

void EventLoop::fireTimers()
{
    const Clock::time_point now = Clock::now();
    while (!timers_.empty() && timers_.begin()->first <= now) {
        const auto first = timers_.begin();
        // Moved out and removed from both maps before the call, so the callback can set or cancel
        // timers without touching the entry being fired.
        std::function<void()> callback = std::move(first->second.second);
        timerIndex_.erase(first->second.first);
        timers_.erase(first);
        callback();
    }
}

void EventLoop::runTasks()
{
    uint64_t count = 0;
    // Reading resets the eventfd's counter; left unread, it would make epoll_wait return at once
    // again. It comes before the queue is emptied, so a later write still causes another wake-up.
    if (::read(wakeFd_, &count, sizeof count) < 0)
        count = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    while (!tasks_.empty()) {
        Task* task = tasks_.front();
        tasks_.pop_front();
        lock.unlock();
        (*task->work)();
        lock.lock();
        task->done = true;
        done_.notify_all();
    }
}

void EventLoop::run()
{
    epoll_event events[kEventsPerWait];
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_)
                return;
        }
        // An interrupted wait returns -1, which skips the dispatch and goes on to the timers.
        const int ready = ::epoll_wait(epollFd_, events, kEventsPerWait, waitMs());
        for (int i = 0; i < ready; ++i) {
            const Token token = events[i].data.u64;
            if (token == 0) {
                runTasks();
                continue;
            }
            const auto found = watched_.find(token);
            if (found == watched_.end())
                continue;
            const std::shared_ptr<Handler> handler = found->second.handler;
            (*handler)(events[i].events);
        }
        fireTimers();
    }
}

}  // namespace fieldsim
