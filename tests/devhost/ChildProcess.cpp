/*
 * Starts a program with pipes on its three standard streams and collects what it prints while a
 * test drives it. Two reader threads append to out_ and err_ under mutex_ and signal changed_,
 * which waitForOutput sleeps on. status_ is set once the child has been reaped, and from then on
 * its pid is no longer used. The readers are joined by wait or, failing that, by the destructor.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace devhost_test {

// Matches do not overlap, as the search goes on behind each one: "aaaa" holds "aa" twice.
int CountOf(const std::string& text, const std::string& needle)
{
    int count = 0;
    for (std::size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + needle.size())) {
        ++count;
    }
    return count;
}

ChildProcess::ChildProcess(const std::vector<std::string>& args)
{
    int in[2], out[2], err[2];
    // Close-on-exec keeps the parent's pipe ends out of the program; a child holding the write end
    // of its own input would never see it end. The copies made by dup2 do not carry the flag.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    std::vector<char*> argv;
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid_ == 0) {
        ::dup2(in[0], STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    stdin_ = in[1];
    // A child that exits before reading its input must not kill the test with SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    outReader_ = std::thread(&ChildProcess::readInto, this, out[0], std::ref(out_));
    errReader_ = std::thread(&ChildProcess::readInto, this, err[0], std::ref(err_));
}

ChildProcess::~ChildProcess()
{
    closeStdin();
    // Without a status the child is not yet reaped, so the pid is still its own and cannot have
    // been reused.
    if (!status_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    joinReaders();
}

void ChildProcess::joinReaders()
{
    if (outReader_.joinable()) {
        outReader_.join();
    }
    if (errReader_.joinable()) {
        errReader_.join();
    }
}

void ChildProcess::readInto(int fd, std::string& sink)
{
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        {
            // The lock covers only the append, so out() and err() are not held up while read
            // blocks.
            std::lock_guard<std::mutex> lock(mutex_);
            sink.append(buffer, static_cast<std::size_t>(n));
        }
        changed_.notify_all();
    }
    ::close(fd);
}

void ChildProcess::writeStdin(const std::string& text)
{
    if (stdin_ >= 0) {
        (void)!::write(stdin_, text.data(), text.size());
    }
}

void ChildProcess::closeStdin()
{
    if (stdin_ >= 0) {
        ::close(stdin_);
        stdin_ = -1;
    }
}

void ChildProcess::sendSignal(int signal)
{
    if (!status_) {
        ::kill(pid_, signal);
    }
}

bool ChildProcess::waitForOutput(const std::string& text, int count, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The whole output is counted afresh each time, so text split across two reads is found, and
    // text printed before the call counts too.
    return changed_.wait_for(lock, timeout, [&] { return CountOf(out_, text) >= count; });
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout)
{
    if (status_) {
        return status_;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            // A child ended by SIGINT (2) gives 130.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            // Stored so that later calls return 137 and the destructor does not signal the pid
            // again.
            status_ = 128 + SIGKILL;
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The child is gone; its pipes reach end of file once the readers have drained them.
    joinReaders();
    return status_;
}

std::string ChildProcess::out() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return out_;
}

std::string ChildProcess::err() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return err_;
}

}  // namespace devhost_test
