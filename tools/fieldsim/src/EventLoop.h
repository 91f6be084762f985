#pragma once
// One epoll loop on one thread, shared by every device of the process: descriptors, timers and tasks
// handed over from other threads. Idle, the thread sleeps until the earliest timer.

#include <sys/epoll.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include <pthread.h>

namespace fieldsim {

class EventLoop {
public:
    using Clock = std::chrono::steady_clock;
    using Handler = std::function<void(uint32_t events)>;
    using Token = uint64_t;  // a watched descriptor or a timer; 0 is none

    // The process's loop, started for its first holder and stopped when the last lets go.
    static std::shared_ptr<EventLoop> Shared();

    EventLoop();
    ~EventLoop();  // stops and joins the thread
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // On the loop's thread only. Events of a descriptor unwatched (or closed and reused) after
    // epoll_wait returned are not delivered: each registration has a token of its own.
    Token watch(int fd, uint32_t events, Handler handler);
    void modify(Token token, uint32_t events);
    void unwatch(Token token);  // before the descriptor is closed
    Token at(Clock::time_point when, std::function<void()> callback);
    void cancel(Token timer);  // a timer that fired or was cancelled already is ignored

    // From any thread: runs the task on the loop's thread and returns when it is done.
    void call(const std::function<void()>& task);

private:
    struct Watched {
        int fd;
        std::shared_ptr<Handler> handler;  // kept alive while it runs, even if it unwatches itself
    };
    struct Task {
        const std::function<void()>* work;
        bool done = false;
    };
    using Timers = std::multimap<Clock::time_point, std::pair<Token, std::function<void()>>>;

    static void* runThread(void* self);
    void run();
    int waitMs();
    void fireTimers();
    void runTasks();
    bool onLoopThread() const;

    int epollFd_ = -1;
    int wakeFd_ = -1;
    pthread_t thread_{};
    Token nextToken_ = 1;
    std::unordered_map<Token, Watched> watched_;
    Timers timers_;
    std::unordered_map<Token, Timers::iterator> timerIndex_;

    std::mutex mutex_;  // guards the fields below
    std::condition_variable done_;
    std::deque<Task*> tasks_;
    bool stopping_ = false;
};

}  // namespace fieldsim
