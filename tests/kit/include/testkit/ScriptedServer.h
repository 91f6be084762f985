#pragma once
#include <cstdint>
#include <thread>
#include <vector>

#include "testkit/ReplyScript.h"

namespace testkit {

// A scripted Modbus TCP server on 127.0.0.1 (a port the system picks) that answers each
// request with the next scripted reply, whatever it holds. Unless a reply says kHoldOpen, it never
// makes the client sit out a timeout: once the bytes sent cannot complete the reply the client is
// reading, or the script runs out, it closes (with a reset unless the reply asks for an orderly
// close, so no socket lingers in TIME_WAIT). Every wait is bounded. The constructor throws
// std::system_error when it cannot listen. With `connections` above one, each further client gets
// the same script from its start, one client at a time.
class ScriptedServer {
public:
    explicit ScriptedServer(std::vector<Reply> replies, int connections = 1);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    std::uint16_t port() const { return port_; }

    // Ends the conversation and waits for the server thread; requests() and sent() are final then.
    void stop();

    const std::vector<Request>& requests() const { return requests_; }
    // Every byte written to the connection, in order.
    const std::vector<std::uint8_t>& sent() const { return sent_; }

private:
    void serve();
    void converse(int conn);
    bool waitFor(int fd, short events) const;
    int acceptClient() const;
    bool receiveRequest(int conn, Request& request) const;
    bool sendAll(int conn, const std::vector<std::uint8_t>& bytes);

    int connections_ = 1;
    int listenFd_ = -1;
    int stopFd_ = -1;
    std::uint16_t port_ = 0;
    std::vector<Reply> replies_;
    std::vector<Request> requests_;
    std::vector<std::uint8_t> sent_;
    std::thread thread_;
};

}  // namespace testkit
