#include "fieldsim/Server.h"

#include "RequestPolicy.h"
#include "ServedValues.h"

#include <modbus.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

namespace fieldsim {
namespace {

// Longest time the serving thread waits before looking at the stop flag again.
constexpr int kSliceMs = 20;
// A client that stops sending in the middle of a frame, or stops reading replies, is dropped after this.
constexpr uint32_t kStallUs = 200'000;
constexpr int kBacklog = 8;
constexpr auto kListenChangeWait = std::chrono::seconds(5);

in_addr parseAddress(const std::string& address) {
    in_addr parsed{};
    if (inet_pton(AF_INET, address.c_str(), &parsed) != 1) {
        throw std::invalid_argument("fieldsim: not an IPv4 address: '" + address + "'");
    }
    return parsed;
}

void checkFault(Fault fault, int faultRegister, int delayMs) {
    const FaultArgument argument = faultMode(fault).argument;
    if (argument == FaultArgument::Register && (faultRegister < kFirstRegister || faultRegister > kLastRegister)) {
        throw std::invalid_argument(std::string("fieldsim: ") + faultName(fault) + " needs a register in 50..75, got " +
                                    std::to_string(faultRegister));
    }
    if (argument == FaultArgument::Milliseconds && delayMs < 0) {
        throw std::invalid_argument("fieldsim: delay must not be negative, got " + std::to_string(delayMs));
    }
}

std::string describe(const std::string& address, int port) { return address + ":" + std::to_string(port); }

bool readable(int fd) {
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, kSliceMs) > 0 && (entry.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

}  // namespace

struct Server::State {
    explicit State(Config initial) : config(std::move(initial)), boundAddress(parseAddress(config.address)) {}

    // Shared with the serving thread; guarded by mutex.
    std::mutex mutex;
    std::condition_variable changed;
    Config config;
    uint64_t listenWanted = 0;  // bumped when the listening socket must open or close
    uint64_t listenApplied = 0;
    std::string listenError;
    bool stopping = false;
    bool running = false;

    const in_addr boundAddress;
    std::atomic<uint16_t> port{0};
    std::atomic<uint64_t> connections{0};
    std::atomic<uint64_t> received{0};
    std::atomic<uint64_t> answered{0};

    // Used by start()/stop() and, in between, only by the serving thread.
    modbus_t* ctx = nullptr;
    modbus_mapping_t* mapping = nullptr;
    int listenFd = -1;
    uint32_t poll = 0;
    std::thread thread;

    bool stopRequested() {
        std::lock_guard<std::mutex> lock(mutex);
        return stopping;
    }

    // Listens on the context's address and port; returns the socket or -1 with error filled in.
    int openListener(std::string& error) {
        const int fd = modbus_tcp_listen(ctx, kBacklog);
        if (fd < 0) {
            const int reason = errno;
            const int wantedPort = port != 0 ? port.load() : config.port;
            error = "fieldsim: cannot listen on " + describe(config.address, wantedPort) + ": " + std::strerror(reason);
            return -1;
        }
        sockaddr_in bound{};
        socklen_t size = sizeof bound;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &size) != 0 ||
            bound.sin_addr.s_addr != boundAddress.s_addr) {
            // Guards against a libmodbus that ignores the address and listens on every interface.
            ::close(fd);
            error = "fieldsim: listening socket is not bound to " + config.address;
            return -1;
        }
        port = ntohs(bound.sin_port);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        return fd;
    }

    void closeListener() {
        if (listenFd >= 0) ::close(listenFd);
        listenFd = -1;
    }

    void release() {
        closeListener();
        if (ctx != nullptr) {
            modbus_close(ctx);
            modbus_free(ctx);
        }
        ctx = nullptr;
        if (mapping != nullptr) modbus_mapping_free(mapping);
        mapping = nullptr;
    }

    // Opens or closes the listening socket to match the current fault and acknowledges setFault().
    void applyListening() {
        std::lock_guard<std::mutex> lock(mutex);
        const bool wanted = config.fault != Fault::Refuse;
        if (wanted && listenFd < 0) {
            listenError.clear();
            listenFd = openListener(listenError);
        } else if (!wanted) {
            closeListener();
        }
        if (listenApplied != listenWanted) {
            listenApplied = listenWanted;
            changed.notify_all();
        }
    }

    bool listenChangePending() {
        std::lock_guard<std::mutex> lock(mutex);
        return listenApplied != listenWanted;
    }

    void idle() {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, std::chrono::milliseconds(kSliceMs),
                         [&] { return stopping || listenWanted != listenApplied; });
    }

    // Waits out a reply delay; false when stop() interrupted it.
    bool pause(int delayMs) {
        std::unique_lock<std::mutex> lock(mutex);
        return !changed.wait_for(lock, std::chrono::milliseconds(delayMs), [&] { return stopping; });
    }

    Config snapshot() {
        std::lock_guard<std::mutex> lock(mutex);
        return config;
    }

    void serveClient() {
        const int fd = modbus_get_socket(ctx);
        const timeval sendTimeout{0, static_cast<suseconds_t>(kStallUs)};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
        const int headerLength = modbus_get_header_length(ctx);
        uint8_t request[MODBUS_TCP_MAX_ADU_LENGTH];

        while (!stopRequested() && !listenChangePending()) {
            if (!readable(fd)) continue;
            const int length = modbus_receive(ctx, request);
            if (length <= 0) return;  // peer closed, or the frame was broken or stalled
            ++received;

            const Config now = snapshot();
            const Decision decision = decide(request, length, headerLength, now.fault, now.faultRegister);
            if (decision.action == Action::Ignore) continue;
            if (decision.action == Action::Close) return;
            if (now.fault == Fault::Delay && !pause(now.delayMs)) return;

            // Counted before the reply goes out, so a client holding its reply also sees it counted.
            ++answered;
            int sent = -1;
            if (decision.action == Action::Exception) {
                sent = modbus_reply_exception(ctx, request, static_cast<unsigned>(decision.exceptionCode));
            } else {
                const RegisterValues words = servedValues(now.values, now.moving, poll);
                std::copy(words.begin(), words.end(), mapping->tab_registers);
                sent = modbus_reply(ctx, request, length, mapping);
            }
            if (sent < 0) {
                --answered;
                return;
            }
        }
    }

    void run() {
        while (!stopRequested()) {
            applyListening();
            if (listenFd < 0) {
                idle();
                continue;
            }
            if (!readable(listenFd)) continue;
            if (modbus_tcp_accept(ctx, &listenFd) < 0) {
                if (errno != EAGAIN && errno != EWOULDBLOCK) idle();  // e.g. out of descriptors
                continue;
            }
            ++connections;
            ++poll;
            serveClient();
            modbus_close(ctx);
        }
        closeListener();
    }
};

Server::Server(Config config) : state_(std::make_unique<State>(std::move(config))) {
    checkFault(state_->config.fault, state_->config.faultRegister, state_->config.delayMs);
}

Server::~Server() { stop(); }

void Server::start() {
    State& s = *state_;
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.running) throw std::runtime_error("fieldsim: server already started");

    const char* address = s.config.address.c_str();
    s.ctx = modbus_new_tcp(address, s.config.port);
    s.mapping = modbus_mapping_new_start_address(0, 0, 0, 0, kFirstRegister, kRegisterCount, 0, 0);
    if (s.ctx == nullptr || s.mapping == nullptr) {
        const std::string reason = std::strerror(errno);
        s.release();
        throw std::runtime_error("fieldsim: cannot set up the Modbus context: " + reason);
    }
    std::string error;
    const int fd = s.openListener(error);
    if (fd < 0) {
        s.release();
        throw std::runtime_error(error);
    }
    if (s.config.port == 0) {
        // Later reopening (after Refuse) must bind the port the OS chose, so the context carries it.
        modbus_free(s.ctx);
        s.ctx = modbus_new_tcp(address, s.port);
        if (s.ctx == nullptr) {
            ::close(fd);
            s.release();
            throw std::runtime_error("fieldsim: cannot set up the Modbus context");
        }
    }
    modbus_set_indication_timeout(s.ctx, 0, kStallUs);
    modbus_set_byte_timeout(s.ctx, 0, kStallUs);
    s.listenFd = fd;
    if (s.config.fault == Fault::Refuse) s.closeListener();

    s.stopping = false;
    s.running = true;
    s.thread = std::thread([&s] { s.run(); });
}

void Server::stop() {
    State& s = *state_;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (!s.running) return;
        s.stopping = true;
        s.changed.notify_all();
    }
    s.thread.join();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.release();
    s.running = false;
}

uint16_t Server::port() const { return state_->port; }

void Server::setValues(const RegisterValues& values) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->config.values = values;
}

void Server::setFault(Fault fault, int faultRegister, int delayMs) {
    checkFault(fault, faultRegister, delayMs);
    State& s = *state_;
    std::unique_lock<std::mutex> lock(s.mutex);
    const bool wasRefusing = s.config.fault == Fault::Refuse;
    s.config.fault = fault;
    s.config.faultRegister = faultRegister;
    s.config.delayMs = delayMs;
    if (!s.running || wasRefusing == (fault == Fault::Refuse)) return;

    s.listenError.clear();
    const uint64_t ticket = ++s.listenWanted;
    s.changed.notify_all();
    if (!s.changed.wait_for(lock, kListenChangeWait, [&] { return s.listenApplied >= ticket || s.stopping; })) {
        throw std::runtime_error("fieldsim: the serving thread did not apply the fault change");
    }
    if (!s.listenError.empty()) throw std::runtime_error(s.listenError);
}

uint64_t Server::connectionsAccepted() const { return state_->connections; }
uint64_t Server::requestsReceived() const { return state_->received; }
uint64_t Server::requestsAnswered() const { return state_->answered; }

}  // namespace fieldsim
