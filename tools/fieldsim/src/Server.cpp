#include "fieldsim/Server.h"

#include "RequestPolicy.h"
#include "ReserveDescriptor.h"
#include "ScriptPlayer.h"
#include "ServedValues.h"

#include <modbus.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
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

// Longest time the serving thread waits before looking at the stop flag and the script again.
constexpr auto kSlice = std::chrono::milliseconds(20);
// A client that stops sending in the middle of a frame is dropped after this.
constexpr auto kStall = std::chrono::milliseconds(200);
constexpr auto kListenChangeWait = std::chrono::seconds(5);
constexpr std::size_t kHeaderLength = 7;  // MBAP header, unit id included
constexpr int kMaxFrameLength = 260;      // MODBUS_TCP_MAX_ADU_LENGTH
constexpr int kAcceptsPerWake = 64;
// A connection quiet this long, with no reply of ours pending, is watched only once per slice: the
// plugin sends its next request at once, so only idle clients land there, and they no longer cost
// every wake-up a look at them.
constexpr auto kDormantAfter = std::chrono::milliseconds(100);
// Out of descriptors with no idle connection to shed: accept-and-drop one, then leave the listening
// socket alone this long instead of finding it ready again at once.
constexpr auto kAcceptPause = std::chrono::milliseconds(50);
constexpr std::size_t kDormantBatch = 256;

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
};

}  // namespace

struct Server::State {
    explicit State(Config initial) : config(std::move(initial)), boundAddress(ParseAddress(config.address)) {}

    // Shared with the serving thread; guarded by mutex.
    std::mutex mutex;
    std::condition_variable changed;
    Config config;
    uint64_t listenWanted = 0;  // bumped when the listening socket must open or close
    uint64_t listenApplied = 0;
    std::string listenError;
    bool stopping = false;
    bool running = false;
    uint64_t stepsTaken = 0;
    bool scriptEnded = false;

    const in_addr boundAddress;
    std::atomic<uint16_t> port{0};
    std::atomic<uint64_t> connections{0};
    std::atomic<uint64_t> received{0};
    std::atomic<uint64_t> answered{0};
    std::atomic<uint64_t> strays{0};
    std::atomic<uint64_t> idleDropped{0};

    // Used by start()/stop() and, in between, only by the serving thread.
    modbus_t* ctx = nullptr;
    modbus_mapping_t* mapping = nullptr;
    int listenFd = -1;
    int placeholderFd = -1;
    int wakeFd = -1;  // written by stop() and setFault() so the serving thread need not wait out its slice
    uint32_t poll = 0;
    pthread_t thread{};
    std::list<Connection> clients;  // watched on every wake-up
    std::list<Connection> dormant;  // quiet for kDormantAfter: watched once per slice
    Clock::time_point nextDormantCheck{};
    Clock::time_point acceptPausedUntil{};
    std::optional<ScriptPlayer> player;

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

    // While refusing, the port stays bound by a socket that does not listen: a connect is refused as
    // by a closed port, yet no other socket (another device of this process) can be given the port.
    void closeListener()
    {
        if (listenFd < 0)
            return;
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

    void dropClients()
    {
        for (Connection& client : clients)
            ::close(client.fd);
        clients.clear();
        for (Connection& client : dormant)
            ::close(client.fd);
        dormant.clear();
    }

    // A connection that took a step of an in-order script and never sent a request moved the script on.
    void closeConnection(const Connection& client)
    {
        ::close(client.fd);
        if (client.step && !config.script.timed && client.requests == 0)
            ++strays;
    }

    // Out of descriptors: the connection idle longest gives way to the one waiting, as a client of
    // this device never idles; without one, the waiting connection is dropped and accepting pauses.
    // Returns whether accepting may go on now.
    bool onDescriptorsExhausted(Clock::time_point now)
    {
        auto oldest = dormant.end();
        for (auto each = dormant.begin(); each != dormant.end(); ++each) {
            if (oldest == dormant.end() || each->lastActive < oldest->lastActive)
                oldest = each;
        }
        if (oldest != dormant.end()) {
            closeConnection(*oldest);
            dormant.erase(oldest);
            ++idleDropped;
            return true;
        }
        AcceptAndDrop(listenFd);
        acceptPausedUntil = now + kAcceptPause;
        return false;
    }

    void release()
    {
        closeListener();
        releasePlaceholder();
        if (wakeFd >= 0)
            ::close(wakeFd);
        wakeFd = -1;
        dropClients();
        if (ctx != nullptr) {
            modbus_set_socket(ctx, -1);  // the sockets were the connections', closed above
            modbus_free(ctx);
        }
        ctx = nullptr;
        if (mapping != nullptr)
            modbus_mapping_free(mapping);
        mapping = nullptr;
    }

    // Opens or closes the listening socket to match the fault and the script; acknowledges setFault().
    void applyListening(Clock::time_point now)
    {
        std::lock_guard<std::mutex> lock(mutex);
        const bool configRefuses = config.fault == Fault::Refuse;
        const bool scriptRefuses = player && player->refusing(now);
        if (player) {
            stepsTaken = player->stepsTaken();
            scriptEnded = player->ended();
        }
        const bool wanted = !scriptRefuses && !(configRefuses && (!player || player->ended()));
        if (wanted && listenFd < 0) {
            listenError.clear();
            listenFd = openListener(listenError);
        } else if (!wanted) {
            closeListener();
        }
        if (listenApplied != listenWanted) {
            // A switch to Refuse also drops the clients connected before it, as a device that went away would.
            if (configRefuses)
                dropClients();
            listenApplied = listenWanted;
            changed.notify_all();
        }
    }

    void accept(Clock::time_point now)
    {
        for (int i = 0; i < kAcceptsPerWake; ++i) {
            const int fd = modbus_tcp_accept(ctx, &listenFd);
            const int reason = errno;
            modbus_set_socket(ctx, -1);
            if (fd < 0 && (reason == EMFILE || reason == ENFILE) && onDescriptorsExhausted(now))
                continue;
            if (fd < 0)
                return;
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
            ++connections;
            Connection client;
            client.fd = fd;
            client.poll = ++poll;
            client.lastActive = now;
            bool meantClosed = false;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (player)
                    client.step = player->takeForConnection(now);
                meantClosed = client.step ? client.step->fault == Fault::Refuse : config.fault == Fault::Refuse;
            }
            if (meantClosed) {
                ::close(fd);  // came in just as the port was to close
                continue;
            }
            clients.push_back(std::move(client));
            if (player && !player->ended())
                applyListening(now);  // a refuse step may begin with this poll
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

    void wake()
    {
        const uint64_t one = 1;
        if (wakeFd >= 0 && ::write(wakeFd, &one, sizeof one) < 0) {
            // The counter is full, so a wake-up is pending anyway.
        }
    }

    static bool quiet(const Connection& client, Clock::time_point now)
    {
        return client.input.empty() && client.heldRequest.empty() && now - client.lastActive >= kDormantAfter;
    }

    // Once per slice, the next kDormantBatch dormant connections in turn: those with something to read
    // rejoin the watched ones, those idle past the configured limit are dropped, the rest go to the
    // back. A bounded batch keeps the slice's cost flat however many idle clients there are.
    void checkDormant(Clock::time_point now)
    {
        if (now < nextDormantCheck || dormant.empty())
            return;
        nextDormantCheck = now + kSlice;
        std::vector<pollfd> fds;
        for (auto client = dormant.begin(); client != dormant.end() && fds.size() < kDormantBatch; ++client)
            fds.push_back(pollfd{client->fd, POLLIN, 0});
        const int ready = ::poll(fds.data(), fds.size(), 0);
        const auto idleLimit = std::chrono::milliseconds(config.idleLimitMs);
        for (const pollfd& checked : fds) {
            const auto client = dormant.begin();  // the one checked, as each is moved away in turn
            if (ready > 0 && (checked.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                clients.splice(clients.end(), dormant, client);
                receive(*std::prev(clients.end()), now);
            } else if (now - client->lastActive > idleLimit) {
                closeConnection(*client);
                dormant.erase(client);
                ++idleDropped;
            } else {
                dormant.splice(dormant.end(), dormant, client);
            }
        }
    }

    void serveOnce()
    {
        std::vector<pollfd> fds;
        fds.push_back(pollfd{wakeFd, POLLIN, 0});
        Clock::time_point wake = Clock::now() + kSlice;
        const bool accepting = listenFd >= 0 && Clock::now() >= acceptPausedUntil;
        if (accepting)
            fds.push_back(pollfd{listenFd, POLLIN, 0});
        else if (listenFd >= 0)
            wake = std::min(wake, acceptPausedUntil);
        if (!dormant.empty())
            wake = std::min(wake, nextDormantCheck);
        for (const Connection& client : clients) {
            // A client waiting for a delayed reply is not read, so its requests stay in order.
            fds.push_back(pollfd{client.fd, static_cast<short>(client.heldRequest.empty() ? POLLIN : 0), 0});
            if (!client.heldRequest.empty())
                wake = std::min(wake, client.heldUntil);
        }
        const auto waitMs = std::chrono::duration_cast<std::chrono::milliseconds>(wake - Clock::now()).count();
        const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(0, waitMs)));
        const Clock::time_point now = Clock::now();

        if (ready > 0 && (fds[0].revents & POLLIN) != 0) {
            uint64_t count = 0;
            if (::read(wakeFd, &count, sizeof count) < 0)
                count = 0;
        }
        std::size_t index = 1;
        if (accepting)
            index = 2;
        // Accepted connections join the list after the ones polled.
        const std::size_t polled = clients.size();
        auto client = clients.begin();
        for (std::size_t k = 0; k < polled && client != clients.end(); ++k, ++index, ++client) {
            if (ready > 0 && (fds[index].revents & (POLLIN | POLLHUP | POLLERR)) != 0)
                receive(*client, now);
        }
        if (accepting && ready > 0 && (fds[1].revents & POLLIN) != 0)
            accept(now);
        checkDormant(now);
        for (Connection& each : clients) {
            if (!each.heldRequest.empty() && now >= each.heldUntil && !each.closed) {
                const std::vector<uint8_t> request = std::move(each.heldRequest);
                each.heldRequest.clear();
                reply(each, request, each.heldDecision);
                handleFrames(each, now);
            }
            if (!each.input.empty() && now - each.frameStarted > kStall)
                each.closed = true;
        }
        for (auto each = clients.begin(); each != clients.end();) {
            auto next = std::next(each);
            if (each->closed) {
                closeConnection(*each);
                clients.erase(each);
            } else if (quiet(*each, now)) {
                if (dormant.empty())
                    nextDormantCheck = now + kSlice;
                dormant.splice(dormant.end(), clients, each);
            }
            each = next;
        }
    }

    bool stopRequested()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return stopping;
    }

    void run()
    {
        while (!stopRequested()) {
            applyListening(Clock::now());
            serveOnce();
        }
        closeListener();
        releasePlaceholder();
        dropClients();
    }

    static void* runThread(void* self)
    {
        static_cast<State*>(self)->run();
        return nullptr;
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
    std::lock_guard<std::mutex> lock(s.mutex);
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

    s.wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (s.wakeFd < 0) {
        const std::string reason = std::strerror(errno);
        s.release();
        throw std::runtime_error("cannot create the wake-up descriptor: " + reason);
    }
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kServingThreadStack);
    const int failed = pthread_create(&s.thread, &attributes, &State::runThread, &s);
    pthread_attr_destroy(&attributes);
    if (failed != 0) {
        s.release();
        s.player.reset();
        throw std::runtime_error(std::string("cannot start the serving thread: ") + std::strerror(failed));
    }
    s.stopping = false;
    s.running = true;
}

void Server::stop()
{
    State& s = *state_;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (!s.running)
            return;
        s.stopping = true;
        s.changed.notify_all();
        s.wake();
    }
    pthread_join(s.thread, nullptr);
    std::lock_guard<std::mutex> lock(s.mutex);
    s.release();
    s.running = false;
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

    s.listenError.clear();
    const uint64_t ticket = ++s.listenWanted;
    s.changed.notify_all();
    s.wake();
    if (!s.changed.wait_for(lock, kListenChangeWait, [&] { return s.listenApplied >= ticket || s.stopping; })) {
        throw std::runtime_error("the serving thread did not apply the fault change");
    }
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
