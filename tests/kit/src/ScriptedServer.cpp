/*
 * Plays a fixed list of replies to a TCP client on loopback, from one background thread. The
 * constructor opens the socket and starts the thread; serve() takes the connections one after
 * another and converse() runs each as request, reply, request. Requests and sent bytes pile up in
 * requests_ and sent_ across connections, written without a lock here; the join in stop() is what
 * makes them complete to read. Waits go through waitFor(), which also watches the eventfd that
 * stop() signals.
 */
#include "testkit/ScriptedServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

#include "testkit/ConfirmationFraming.h"

namespace testkit {
namespace {

// Longest the server waits for the client at any one step. The client answers at once unless the
// machine stalls; stop() cuts every wait short once the poll is over.
constexpr int kWaitMs = 2000;
// More requests than a poll makes (26); a client asking for more ends the conversation.
constexpr int kMaxRequests = 32;

[[noreturn]] void Fail(const char* what)
{
    std::perror(what);
    std::abort();
}

[[noreturn]] void CannotStart(const char* what)
{
    throw std::system_error(errno, std::generic_category(), std::string("scripted server: ") + what);
}

}  // namespace

// A throwing constructor gets no destructor call, so the failure paths below close what is already
// open.
ScriptedServer::ScriptedServer(std::vector<Reply> replies, int connections)
    : connections_(connections), replies_(std::move(replies))
{
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) {
        CannotStart("socket");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname() reads back which one.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd_, 1) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(listenFd_);
        CannotStart("listen on loopback");
    }
    port_ = ntohs(address.sin_port);
    // Must exist before the thread starts, as each waitFor() polls it.
    stopFd_ = ::eventfd(0, EFD_CLOEXEC);
    if (stopFd_ < 0) {
        ::close(listenFd_);
        CannotStart("eventfd");
    }
    thread_ = std::thread([this] { serve(); });
}

ScriptedServer::~ScriptedServer()
{
    // Join first: the thread still uses both descriptors.
    stop();
    ::close(stopFd_);
    ::close(listenFd_);
}

void ScriptedServer::stop()
{
    // Lets stop() be called twice, such as by a test and then by the destructor.
    if (!thread_.joinable()) {
        return;
    }
    // An eventfd needs an eight-byte value. Nothing reads the counter back, so it stays readable
    // and each later wait ends at once too.
    const std::uint64_t one = 1;
    if (::write(stopFd_, &one, sizeof one) != static_cast<ssize_t>(sizeof one)) {
        Fail("eventfd write");
    }
    thread_.join();
}

// Whether `fd` became ready for `events` before the wait ran out or stop() was called.
bool ScriptedServer::waitFor(int fd, short events) const
{
    pollfd fds[2] = {{fd, events, 0}, {stopFd_, POLLIN, 0}};
    // A signal restarts the full wait, so eight tries bound it to about 16 s.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const int ready = ::poll(fds, 2, kWaitMs);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        // stop() wins when both are ready. Errors and hang-ups also count as ready, leaving the
        // caller's next socket call to find them.
        return ready > 0 && fds[1].revents == 0 && fds[0].revents != 0;
    }
    return false;
}

int ScriptedServer::acceptClient() const
{
    if (!waitFor(listenFd_, POLLIN)) {
        return -1;
    }
    return ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
}

bool ScriptedServer::receiveRequest(int conn, Request& request) const
{
    std::size_t have = 0;
    while (have < request.size()) {
        if (!waitFor(conn, POLLIN)) {
            return false;
        }
        // Does not block here, so stop() can still interrupt. A request may come in pieces; 0
        // means the client closed, and a partial request is dropped.
        const ssize_t got = ::recv(conn, request.data() + have, request.size() - have, MSG_DONTWAIT);
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        have += static_cast<std::size_t>(got);
    }
    return true;
}

bool ScriptedServer::sendAll(int conn, const std::vector<std::uint8_t>& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::send(conn, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (put < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!waitFor(conn, POLLOUT)) {
                return false;
            }
            continue;
        }
        if (put <= 0) {
            return false;
        }
        // Records just the part the kernel took, so sent_ stays true after a short or failed send.
        sent_.insert(sent_.end(), bytes.begin() + static_cast<std::ptrdiff_t>(done),
                     bytes.begin() + static_cast<std::ptrdiff_t>(done + static_cast<std::size_t>(put)));
        done += static_cast<std::size_t>(put);
    }
    return true;
}

void ScriptedServer::serve()
{
    for (int served = 0; served < connections_; ++served) {
        const int conn = acceptClient();
        if (conn < 0) {
            return;
        }
        converse(conn);
    }
}

void ScriptedServer::converse(int conn)
{
    // Linger on with zero seconds makes close() reset the connection instead of ending it in
    // order.
    const linger reset{1, 0};
    ::setsockopt(conn, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);

    std::size_t taken = sent_.size();  // bytes of sent_ that the client has read as replies
    // Each connection starts the script again from the first reply.
    std::size_t next = 0;
    for (int count = 0; count < kMaxRequests; ++count) {
        Request request{};
        if (!receiveRequest(conn, request)) {
            break;
        }
        // Stored before the script is checked, so a request that gets no reply is still on record.
        requests_.push_back(request);
        if (next == replies_.size()) {
            break;
        }
        const Reply& reply = replies_[next++];
        if (!sendAll(conn, reply.answer(request))) {
            break;
        }
        if ((reply.flags & Reply::kCloseAfter) != 0) {
            if ((reply.flags & Reply::kCloseInOrder) != 0) {
                const linger orderly{0, 0};
                ::setsockopt(conn, SOL_SOCKET, SO_LINGER, &orderly, sizeof orderly);
            }
            break;
        }
        // Looks at all bytes not yet taken, so surplus from an earlier reply counts towards this
        // one: after 22 bytes with a cut of 11, the other 11 lead the next look.
        const Cut cut = CutConfirmation(sent_.data() + taken, sent_.size() - taken);
        if (cut.kind == Cut::Kind::Incomplete) {
            if ((reply.flags & Reply::kHoldOpen) != 0) {
                continue;  // the client times out and ends the conversation
            }
            break;
        }
        taken += cut.length;
    }
    ::close(conn);
}

}  // namespace testkit
