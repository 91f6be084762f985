#include "fieldsim/Server.h"

#include "RequestPolicy.h"
#include "ReserveDescriptor.h"
#include "ScriptPlayer.h"
#include "ServedValues.h"
#include "EventLoop.h"

#include <modbus.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <list>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace fieldsim {
namespace {

using Clock = std::chrono::steady_clock;

// A timed script is looked at this often, for the step in force; a port that could not be reopened
// is tried again after this.
constexpr auto kSlice = std::chrono::milliseconds(20);
// A client that stops sending in the middle of a frame is dropped after this.
constexpr auto kStall = std::chrono::milliseconds(200);
constexpr std::size_t kHeaderLength = 7;  // MBAP header, unit id included
constexpr int kMaxFrameLength = 260;      // MODBUS_TCP_MAX_ADU_LENGTH
constexpr int kAcceptsPerWake = 64;
// Only a connection quiet this long, with no reply of ours pending, is shed for a waiting one: the
// plugin sends its next request at once, so only idle clients qualify.
constexpr auto kQuietAfter = std::chrono::milliseconds(100);
// Out of descriptors with no idle connection to shed: accept-and-drop one, then leave the listening
// socket alone this long instead of finding it ready again at once.
constexpr auto kAcceptPause = std::chrono::milliseconds(50);

in_addr ParseAddress(const std::string& address)
{
    in_addr parsed{};
    if (inet_pton(AF_INET, address.c_str(), &parsed) != 1) {
        throw std::invalid_argument("not an IPv4 address: '" + address + "'");
    }
    return parsed;
}

void CheckFault(Fault fault, int faultRegister, int delayMs, int exceptionCode = kServerDeviceFailure)
{
    const FaultArgument argument = ModeOf(fault).argument;
    if (argument == FaultArgument::Register && (faultRegister < kFirstRegister || faultRegister > kLastRegister)) {
        throw std::invalid_argument(std::string(FaultName(fault)) + " needs a register in 50..75, got " +
                                    std::to_string(faultRegister));
    }
    if (argument == FaultArgument::Milliseconds && delayMs < 0) {
        throw std::invalid_argument("delay must not be negative, got " + std::to_string(delayMs));
    }
    if (exceptionCode < 1 || exceptionCode > 255) {
        throw std::invalid_argument("an exception code is 1..255, got " + std::to_string(exceptionCode));
    }
}

void CheckScript(const Script& script)
{
    for (const Step& step : script.steps) {
        CheckFault(step.fault, step.faultRegister, step.delayMs, step.exceptionCode);
        if (step.refuseMs < 0)
            throw std::invalid_argument("a refuse step's time must not be negative");
        if (step.repeat < 1)
            throw std::invalid_argument("a step's repeat must be at least 1");
    }
    if (!(script.speed > 0))
        throw std::invalid_argument("the script speed must be above 0");
    if (script.timed && script.steps.empty())
        throw std::invalid_argument("a timed script needs steps");
}

std::string Describe(const std::string& address, int port)
{
    return address + ":" + std::to_string(port);
}

int Word(const uint8_t* bytes)
{
    return (bytes[0] << 8) | bytes[1];
}

// One client connection: its partly received frame and a reply held back by Delay.
struct Connection {
    int fd = -1;
    uint32_t poll = 0;               // the connection's number, for moving values
    uint64_t requests = 0;           // frames received
    Clock::time_point lastActive{};  // accepted, bytes received or a reply sent
    std::optional<Step> step;        // scripted behaviour; without one the configured fault is read per request
    std::vector<uint8_t> input;      // bytes of frames not yet handled
    Clock::time_point frameStarted{};
    std::vector<uint8_t> heldRequest;  // a request whose reply waits for heldUntil
    Decision heldDecision{Action::Reply};
    Clock::time_point heldUntil{};
    bool closed = false;
    EventLoop::Token watch = 0;
    EventLoop::Token timer = 0;  // the earliest of the deadlines below, looked at again when it fires
    Clock::time_point timerAt{};
};

constexpr uint32_t kReadable = EPOLLIN | EPOLLRDHUP;

}  // namespace

struct Server::State {
    explicit State(Config initial) : config(std::move(initial)), boundAddress(ParseAddress(config.address)) {}

    // Shared with the event loop; guarded by mutex.
    std::mutex mutex;
    Config config;
    std::string listenError;
    bool running = false;
    uint64_t stepsTaken = 0;
    bool scriptEnded = false;
    std::optional<ScriptPlayer> player;

    const in_addr boundAddress;
    std::atomic<uint16_t> port{0};
    std::atomic<uint64_t> connections{0};
    std::atomic<uint64_t> received{0};
    std::atomic<uint64_t> answered{0};
    std::atomic<uint64_t> strays{0};
    std::atomic<uint64_t> idleDropped{0};

    // Used by start()/stop() and, in between, only on the event loop's thread.
    std::shared_ptr<EventLoop> loop;
    modbus_t* ctx = nullptr;
    modbus_mapping_t* mapping = nullptr;
    int listenFd = -1;
    EventLoop::Token listenWatch = 0;
    int placeholderFd = -1;
    uint32_t poll = 0;
    std::list<Connection> clients;
    bool acceptPaused = false;
    EventLoop::Token acceptTimer = 0;
    EventLoop::Token scriptTimer = 0;

    // Listens on the context's address and port; returns the socket or -1 with error filled in.
    int openListener(std::string& error)
    {
        releasePlaceholder();
        const int fd = modbus_tcp_listen(ctx, kListenBacklog);
        if (fd < 0) {
            const int reason = errno;
            const int wantedPort = port != 0 ? port.load() : config.port;
            error = "cannot listen on " + Describe(config.address, wantedPort) + ": " + std::strerror(reason);
            return -1;
        }
        sockaddr_in bound{};
        socklen_t size = sizeof bound;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &size) != 0 ||
            bound.sin_addr.s_addr != boundAddress.s_addr) {
            // Guards against a libmodbus that ignores the address and listens on every interface.
            ::close(fd);
            error = "listening socket is not bound to " + config.address;
            return -1;
        }
        port = ntohs(bound.sin_port);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        return fd;
    }

    void watchListener()
    {
        if (loop && listenFd >= 0 && listenWatch == 0)
            listenWatch = loop->watch(listenFd, acceptPaused ? 0U : static_cast<uint32_t>(EPOLLIN),
                                      [this](uint32_t) { accept(); });
    }

    // While refusing, the port stays bound by a socket that does not listen: a connect is refused as
    // by a closed port, yet no other socket (another device of this process) can be given the port.
    void closeListener()
    {
        if (listenFd < 0)
            return;
        if (loop && listenWatch != 0)
            loop->unwatch(listenWatch);
        listenWatch = 0;
        ::close(listenFd);
        listenFd = -1;
        placeholderFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int yes = 1;
        ::setsockopt(placeholderFd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);  // past TIME_WAIT connections
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr = boundAddress;
        address.sin_port = htons(port);
        if (placeholderFd >= 0 && ::bind(placeholderFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            releasePlaceholder();  // the port is merely closed then
        }
    }

    void releasePlaceholder()
    {
        if (placeholderFd >= 0)
            ::close(placeholderFd);
        placeholderFd = -1;
    }

    void forget(Connection& client)
    {
        if (loop) {
            loop->unwatch(client.watch);
            loop->cancel(client.timer);
        }
        ::close(client.fd);
    }

    void dropClients()
    {
        for (Connection& client : clients)
            forget(client);
        clients.clear();
    }

    // A connection that took a step of an in-order script and never sent a request moved the script on.
    void closeConnection(std::list<Connection>::iterator client)
    {
        forget(*client);
        if (client->step && !config.script.timed && client->requests == 0)
            ++strays;
        clients.erase(client);
    }

    static bool quiet(const Connection& client, Clock::time_point now)
    {
        return client.input.empty() && client.heldRequest.empty() && now - client.lastActive >= kQuietAfter;
    }

    // Out of descriptors: the connection idle longest gives way to the one waiting, as a client of
    // this device never idles; without one, the waiting connection is dropped and accepting pauses.
    // Returns whether accepting may go on now.
    bool onDescriptorsExhausted(Clock::time_point now)
    {
        auto oldest = clients.end();
        for (auto each = clients.begin(); each != clients.end(); ++each) {
            if (quiet(*each, now) && (oldest == clients.end() || each->lastActive < oldest->lastActive))
                oldest = each;
        }
        if (oldest != clients.end()) {
            closeConnection(oldest);
            ++idleDropped;
            return true;
        }
        AcceptAndDrop(listenFd);
        acceptPaused = true;
        loop->modify(listenWatch, 0);
        acceptTimer = loop->at(now + kAcceptPause, [this] {
            acceptTimer = 0;
            acceptPaused = false;
            if (listenWatch != 0)
                loop->modify(listenWatch, EPOLLIN);
        });
        return false;
    }

    // Everything the event loop knows of this device goes; on the loop's thread.
    void detach()
    {
        closeListener();
        releasePlaceholder();
        dropClients();
        loop->cancel(acceptTimer);
        loop->cancel(scriptTimer);
        acceptTimer = scriptTimer = 0;
    }

    void release()
    {
        closeListener();
        releasePlaceholder();
        if (ctx != nullptr)
            modbus_free(ctx);
        ctx = nullptr;
        if (mapping != nullptr)
            modbus_mapping_free(mapping);
        mapping = nullptr;
    }

    // Opens or closes the listening socket to match the fault and the script. A setFault() switch to
    // Refuse also drops the clients connected before it, as a device that went away would.
    void applyListening(Clock::time_point now, bool faultChanged = false)
    {
        std::unique_lock<std::mutex> lock(mutex);
        const bool configRefuses = config.fault == Fault::Refuse;
        // Timed: the step in force when the port was last found open, before refusing() moves on.
        const std::optional<Step> lastOpen = player ? player->lastOpenStep() : std::nullopt;
        const bool scriptRefuses = player && player->refusing(now);
        if (player) {
            stepsTaken = player->stepsTaken();
            scriptEnded = player->ended();
        }
        const bool wanted = !scriptRefuses && !(configRefuses && (!player || player->ended()));
        if (wanted && listenFd < 0) {
            listenError.clear();
            listenFd = openListener(listenError);
            watchListener();
        } else if (!wanted) {
            if (listenFd >= 0 && lastOpen && !faultChanged) {
                // Closing a listener resets the connections the kernel completed but nobody accepted
                // yet; those came while the port was open, so they are served the step of that time.
                lock.unlock();
                accept(lastOpen);
                lock.lock();
            }
            closeListener();
        }
        if (faultChanged && configRefuses)
            dropClients();
        scheduleScript(now, wanted && listenFd < 0);
    }

    // The next look at the script: a timed one on every slice while it runs, an in-order one when its
    // refusal ends; a port that failed to reopen after a slice.
    void scheduleScript(Clock::time_point now, bool retryListening)
    {
        std::optional<Clock::time_point> next;
        if (retryListening)
            next = now + kSlice;
        if (player && !player->ended()) {
            if (player->timed())
                next = now + kSlice;
            else if (const auto ends = player->refusalEnds(); ends && (!next || *ends < *next))
                next = *ends;
        }
        loop->cancel(scriptTimer);
        scriptTimer = 0;
        if (next) {
            scriptTimer = loop->at(*next, [this] {
                scriptTimer = 0;
                applyListening(Clock::now());
            });
        }
    }

    // Takes the connections waiting on the listening socket. With backlogStep, the port is closing:
    // each is served that step, and the script is not looked at again.
    void accept(const std::optional<Step>& backlogStep = std::nullopt)
    {
        for (int i = 0; i < kAcceptsPerWake && listenFd >= 0 && !acceptPaused; ++i) {
            const Clock::time_point now = Clock::now();
            const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            const int reason = errno;
            if (fd < 0 && (reason == EMFILE || reason == ENFILE) && onDescriptorsExhausted(now))
                continue;
            if (fd < 0)
                return;
            ++connections;
            Connection client;
            client.fd = fd;
            client.poll = ++poll;
            client.lastActive = now;
            bool meantClosed = false;
            bool scripted = false;
            if (backlogStep) {
                client.step = backlogStep;
            } else {
                std::lock_guard<std::mutex> lock(mutex);
                if (player)
                    client.step = player->takeForConnection(now);
                meantClosed = client.step ? client.step->fault == Fault::Refuse : config.fault == Fault::Refuse;
                scripted = player.has_value();
            }
            if (meantClosed) {
                ::close(fd);  // came in just as the port was to close
                continue;
            }
            clients.push_back(std::move(client));
            const auto added = std::prev(clients.end());
            added->watch = loop->watch(fd, kReadable, [this, added](uint32_t) {
                receive(*added, Clock::now());
                settle(added);
            });
            settle(added);
            if (scripted)
                applyListening(now);  // a refuse step may begin with this poll, or the script end
        }
    }

    // The behaviour in force for one request of this client.
    Step behaviourFor(const Connection& client)
    {
        if (client.step)
            return *client.step;
        std::lock_guard<std::mutex> lock(mutex);
        Step step;
        step.fault = config.fault == Fault::Refuse ? Fault::None : config.fault;
        step.faultRegister = config.faultRegister;
        step.delayMs = config.delayMs;
        step.exceptionCode = config.exceptionCode;
        return step;
    }

    RegisterValues valuesFor(const Connection& client)
    {
        if (client.step && client.step->values)
            return *client.step->values;
        std::lock_guard<std::mutex> lock(mutex);
        return ServedValues(config.values, config.moving, client.poll);
    }

    // The frame is complete, so modbus_reply's single send() on the non-blocking socket never waits.
    void reply(Connection& client, const std::vector<uint8_t>& request, const Decision& decision)
    {
        // Counted before the reply goes out, so a client holding its reply also sees it counted.
        ++answered;
        modbus_set_socket(ctx, client.fd);
        int sent = -1;
        if (decision.action == Action::Exception) {
            sent = modbus_reply_exception(ctx, request.data(), static_cast<unsigned>(decision.exceptionCode));
        } else {
            const RegisterValues words = valuesFor(client);
            std::copy(words.begin(), words.end(), mapping->tab_registers);
            sent = modbus_reply(ctx, request.data(), static_cast<int>(request.size()), mapping);
        }
        modbus_set_socket(ctx, -1);
        if (sent < 0) {
            --answered;
            client.closed = true;
        }
        client.lastActive = Clock::now();
    }

    // Handles every complete frame in the client's input, unless a delayed reply holds it up.
    void handleFrames(Connection& client, Clock::time_point now)
    {
        while (!client.closed && client.heldRequest.empty() && client.input.size() >= kHeaderLength) {
            const int length = Word(client.input.data() + 4);  // unit id and PDU
            if (length < 2 || 6 + length > kMaxFrameLength) {
                client.closed = true;
                return;
            }
            const auto total = static_cast<std::size_t>(6 + length);
            if (client.input.size() < total)
                return;
            std::vector<uint8_t> request(client.input.begin(), client.input.begin() + static_cast<long>(total));
            client.input.erase(client.input.begin(), client.input.begin() + static_cast<long>(total));
            client.frameStarted = now;
            ++received;
            ++client.requests;

            const Step step = behaviourFor(client);
            const Decision decision = Decide(request.data(), static_cast<int>(total), static_cast<int>(kHeaderLength),
                                             step.fault, step.faultRegister, step.exceptionCode);
            if (decision.action == Action::Ignore)
                continue;
            if (decision.action == Action::Close) {
                client.closed = true;
                return;
            }
            if (step.fault == Fault::Delay && step.delayMs > 0) {
                client.heldRequest = std::move(request);
                client.heldDecision = decision;
                client.heldUntil = now + std::chrono::milliseconds(step.delayMs);
                return;
            }
            reply(client, request, decision);
        }
    }

    void receive(Connection& client, Clock::time_point now)
    {
        uint8_t bytes[512];
        const ssize_t got = ::recv(client.fd, bytes, sizeof bytes, 0);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            client.closed = true;
            return;
        }
        if (got < 0)
            return;
        client.lastActive = now;
        if (client.input.empty())
            client.frameStarted = now;
        client.input.insert(client.input.end(), bytes, bytes + got);
        handleFrames(client, now);
    }

    // When the connection next needs a look: its held reply, a stalled frame, or its idle limit.
    Clock::time_point deadline(const Connection& client) const
    {
        Clock::time_point due = Clock::time_point::max();
        if (!client.heldRequest.empty())
            due = std::min(due, client.heldUntil);
        if (!client.input.empty())
            due = std::min(due, client.frameStarted + kStall + std::chrono::milliseconds(1));
        if (client.input.empty() && client.heldRequest.empty()) {
            const auto idle = std::max(kQuietAfter, std::chrono::milliseconds(config.idleLimitMs));
            due = std::min(due, client.lastActive + idle + std::chrono::milliseconds(1));
        }
        return due;
    }

    void onTimer(std::list<Connection>::iterator client)
    {
        client->timer = 0;
        const Clock::time_point now = Clock::now();
        if (!client->heldRequest.empty() && now >= client->heldUntil && !client->closed) {
            const std::vector<uint8_t> request = std::move(client->heldRequest);
            client->heldRequest.clear();
            reply(*client, request, client->heldDecision);
            handleFrames(*client, now);
        }
        if (!client->input.empty() && now - client->frameStarted > kStall)
            client->closed = true;
        if (!client->closed && quiet(*client, now) &&
            now - client->lastActive > std::chrono::milliseconds(config.idleLimitMs)) {
            closeConnection(client);
            ++idleDropped;
            return;
        }
        settle(client);
    }

    // After anything happened to a connection: closes it, or watches it for what it waits for. A
    // client waiting for a delayed reply is not read, so its requests stay in order.
    void settle(std::list<Connection>::iterator client)
    {
        if (client->closed) {
            closeConnection(client);
            return;
        }
        loop->modify(client->watch, client->heldRequest.empty() ? kReadable : 0);
        const Clock::time_point due = deadline(*client);
        if (client->timer != 0 && client->timerAt <= due)
            return;  // fires early and looks again
        loop->cancel(client->timer);
        client->timerAt = due;
        client->timer = loop->at(due, [this, client] { onTimer(client); });
    }
};

Server::Server(Config config) : state_(std::make_unique<State>(std::move(config)))
{
    const Config& c = state_->config;
    CheckFault(c.fault, c.faultRegister, c.delayMs, c.exceptionCode);
    CheckScript(c.script);
}

Server::~Server()
{
    stop();
}

void Server::start()
{
    State& s = *state_;
    std::unique_lock<std::mutex> lock(s.mutex);
    if (s.running)
        throw std::runtime_error("server already started");
    KeepReserveDescriptor();

    const char* address = s.config.address.c_str();
    s.ctx = modbus_new_tcp(address, s.config.port);
    s.mapping = modbus_mapping_new_start_address(0, 0, 0, 0, kFirstRegister, kRegisterCount, 0, 0);
    if (s.ctx == nullptr || s.mapping == nullptr) {
        const std::string reason = std::strerror(errno);
        s.release();
        throw std::runtime_error("cannot set up the Modbus context: " + reason);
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
            throw std::runtime_error("cannot set up the Modbus context");
        }
    }
    s.listenFd = fd;
    const auto now = Clock::now();
    if (!s.config.script.steps.empty())
        s.player.emplace(s.config.script, now);
    const bool scriptRefuses = s.player && s.player->refusing(now);
    if (scriptRefuses || (s.config.fault == Fault::Refuse && !s.player))
        s.closeListener();
    try {
        s.loop = EventLoop::Shared();
    } catch (const std::runtime_error&) {
        s.release();
        s.player.reset();
        throw;
    }
    lock.unlock();
    s.loop->call([&s, now] {
        s.watchListener();
        std::lock_guard<std::mutex> guard(s.mutex);
        s.scheduleScript(now, false);
    });
    lock.lock();
    s.running = true;
}

void Server::stop()
{
    State& s = *state_;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (!s.running)
            return;
        s.running = false;
    }
    s.loop->call([&s] { s.detach(); });
    s.loop.reset();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.release();
}

uint16_t Server::port() const
{
    return state_->port;
}

void Server::setValues(const RegisterValues& values)
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->config.values = values;
}

void Server::setFault(Fault fault, int faultRegister, int delayMs)
{
    CheckFault(fault, faultRegister, delayMs);
    State& s = *state_;
    std::unique_lock<std::mutex> lock(s.mutex);
    const bool wasRefusing = s.config.fault == Fault::Refuse;
    s.config.fault = fault;
    s.config.faultRegister = faultRegister;
    s.config.delayMs = delayMs;
    if (!s.running || wasRefusing == (fault == Fault::Refuse))
        return;
    lock.unlock();
    s.loop->call([&s] { s.applyListening(Clock::now(), true); });
    lock.lock();
    if (!s.listenError.empty())
        throw std::runtime_error(s.listenError);
}

uint64_t Server::connectionsAccepted() const
{
    return state_->connections;
}
uint64_t Server::requestsReceived() const
{
    return state_->received;
}
uint64_t Server::requestsAnswered() const
{
    return state_->answered;
}
uint64_t Server::strayConnections() const
{
    return state_->strays;
}
uint64_t Server::idleConnectionsDropped() const
{
    return state_->idleDropped;
}

uint64_t Server::scriptStepsTaken() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->stepsTaken;
}

bool Server::scriptEnded() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->scriptEnded;
}

}  // namespace fieldsim
