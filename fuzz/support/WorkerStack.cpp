/*
 * Runs a callable on a new thread of fixed stack size, waits for it and passes its exception back
 * to the caller.
 */
#include "support/WorkerStack.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "run/scheduling/WorkerStack.h"

namespace fuzzsupport {
namespace {

struct Job {
    // Borrowed from the caller, which stays blocked in the join until the thread is done.
    const std::function<void()>* work;
    std::exception_ptr thrown;
};

void* Entry(void* argument)
{
    auto* job = static_cast<Job*>(argument);
    try {
        (*job->work)();
    } catch (...) {
        // An exception leaving the thread's entry function would end the process, so it is stored
        // and rethrown after the join.
        job->thrown = std::current_exception();
    }
    return nullptr;
}

}  // namespace

void RunOnWorkerStack(const std::function<void()>& work)
{
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, devhost::scheduling::kWorkerStackBytes);
    Job job{&work, nullptr};
    pthread_t thread;
    if (pthread_create(&thread, &attributes, Entry, &job) != 0) {
        std::fprintf(stderr, "cannot start a thread with devhost's worker stack\n");
        std::abort();
    }
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    if (job.thrown) {
        std::rethrow_exception(job.thrown);
    }
}

}  // namespace fuzzsupport
