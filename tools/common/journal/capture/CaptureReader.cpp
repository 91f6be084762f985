#include <arpa/inet.h>
#include <pcap/pcap.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <tuple>

#include <tins/exceptions.h>
#include <tins/ip.h>
#include <tins/packet.h>
#include <tins/tcp.h>
#include <tins/tcp_ip/stream_follower.h>

#include "common/journal/JournalFile.h"
#include "common/journal/capture/CapturedPolls.h"
#include "common/journal/capture/LinkLayer.h"
#include "common/journal/capture/PollOfConnection.h"

namespace journal {
namespace {

using capture::ConnectionSeen;
using capture::Exchange;
using capture::FrameSplitter;

// What the reader holds at most, so that no capture makes it buffer without end.
constexpr std::size_t kMaxOpenConnections = 20'000;
constexpr std::size_t kMaxExchanges = 64;  // per connection; the host sends one request per register
constexpr std::size_t kMaxNotes = 200;     // the rest are counted in one last note
constexpr std::size_t kMaxPartialTuples = 4'096;
constexpr std::size_t kMaxQuietServers = 4'096;
// A connection with no packet for this long is over: its host gave up (a connect never answered)
// or the capture lost its end.
constexpr std::int64_t kIdleUs = 60'000'000;
constexpr std::int64_t kSweepEveryUs = 1'000'000;

struct Endpoint {
    std::uint32_t address = 0;  // host order, so that the order is the numeric one
    std::uint16_t port = 0;
    bool operator<(const Endpoint& o) const { return std::tie(address, port) < std::tie(o.address, o.port); }
    bool operator==(const Endpoint& o) const { return address == o.address && port == o.port; }
};

struct Tuple {
    Endpoint client;
    Endpoint server;
    bool operator<(const Tuple& o) const { return std::tie(client, server) < std::tie(o.client, o.server); }
};

std::string Text(const Endpoint& e)
{
    return std::to_string(e.address >> 24) + "." + std::to_string(e.address >> 16 & 0xff) + "." +
           std::to_string(e.address >> 8 & 0xff) + "." + std::to_string(e.address & 0xff) + ":" +
           std::to_string(e.port);
}

Endpoint EndpointOf(const Tins::IPv4Address& address, std::uint16_t port)
{
    // IPv4Address converts to its network-order word; its text is the dotted one, so go by bytes.
    const std::uint32_t raw = static_cast<std::uint32_t>(address);
    const auto* b = reinterpret_cast<const std::uint8_t*>(&raw);
    return Endpoint{static_cast<std::uint32_t>(b[0]) << 24 | static_cast<std::uint32_t>(b[1]) << 16 |
                        static_cast<std::uint32_t>(b[2]) << 8 | b[3],
                    port};
}

// What the reader takes from a TCP segment's headers, which are there even where the snap length
// cut its payload.
struct Segment {
    Endpoint src;
    Endpoint dst;
    unsigned flags = 0;
    bool payload = false;
    std::uint32_t end = 0;  // the sequence number after its data
};

struct Connection {
    ConnectionSeen seen;
    std::unique_ptr<Tins::PDU> syn;  // held until the server answers: only answered ones are reassembled
    bool following = false;          // handed to the stream follower
    FrameSplitter fromClient;
    FrameSplitter fromServer;
    std::size_t strayReplies = 0;  // replies that came before any request waited for them
    bool modbus = false;           // the host sent a read request
    std::string leftOut;           // why its poll cannot be read as it was
    std::uint32_t clientEnd = 0;   // the furthest sequence number each side sent, to find gaps
    std::uint32_t serverEnd = 0;
};

// What is known of a server address:port while the capture is read.
struct ServerSeen {
    std::vector<RecordedPoll> polls;
    bool modbus = false;
    std::size_t notModbus = 0;      // connections that carried something else
    std::size_t beganBefore = 0;    // connections seen without their SYN
    std::size_t leftOut = 0;        // connections whose poll could not be read
    std::size_t neverAnswered = 0;  // connects that got neither SYN-ACK nor reset
    std::uint64_t firstNeverAnswered = 0;
};

class Reader {
public:
    Reader(pcap_t* pcap, std::string path) : pcap_(pcap), path_(std::move(path))
    {
        follower_.new_stream_callback([this](Tins::TCPIP::Stream& stream) { attach(stream); });
        follower_.stream_termination_callback(
            [this](Tins::TCPIP::Stream& stream, Tins::TCPIP::StreamFollower::TerminationReason reason) {
                gaveUp(stream, reason);
            });
        follower_.stream_keep_alive(std::chrono::microseconds(kIdleUs));
    }

    CapturedPolls read();

private:
    void packet(const pcap_pkthdr& header, const std::uint8_t* data);
    void tcp(const Segment& segment, std::unique_ptr<Tins::IP> whole, std::int64_t us);
    void follow(Tins::Packet& packet, Tuple key);
    bool HasHole(const Tuple& key, const Connection& c);
    void attach(Tins::TCPIP::Stream& stream);
    void gaveUp(Tins::TCPIP::Stream& stream, Tins::TCPIP::StreamFollower::TerminationReason reason);
    void clientData(Connection& c, const std::vector<std::uint8_t>& bytes, std::int64_t us);
    void serverData(Connection& c, const std::vector<std::uint8_t>& bytes, std::int64_t us);
    void finish(std::map<Tuple, Connection>::iterator it);
    void forget(std::map<Tuple, Connection>::iterator it);  // the connection is over: drops what it held
    void sweep(std::int64_t nowUs);
    void note(std::uint64_t packet, std::string text);
    Connection* find(const Tins::TCPIP::Stream& stream);
    CapturedPolls result();

    pcap_t* pcap_;
    std::string path_;
    capture::Link link_ = capture::Link::Ethernet;
    Tins::TCPIP::StreamFollower follower_;
    std::map<Tuple, Connection> open_;
    std::map<Endpoint, ServerSeen> servers_;
    // The host's last connect to each server, while it is open: its next connect ends it.
    std::map<std::pair<std::uint32_t, Endpoint>, Tuple> waiting_;
    std::set<Tuple> partial_;  // connections seen without their SYN, up to a bound
    std::set<Tuple> closed_;   // the connections that ended last, whose last ACKs may follow
    std::deque<Tuple> closedOrder_;
    std::vector<CaptureNote> notes_;
    std::size_t notesLeftOut_ = 0;
    std::uint64_t packet_ = 0;
    std::int64_t nowUs_ = 0;
    std::int64_t lastSweepUs_ = 0;
    std::uint64_t ipv4Tcp_ = 0;
    std::uint64_t ipv6_ = 0;
    std::uint64_t cutPackets_ = 0;
    std::uint64_t fragments_ = 0;
    std::uint64_t droppedSyns_ = 0;
    std::size_t quietServers_ = 0;    // servers kept that showed no Modbus TCP when first met
    std::uint64_t quietLeftOut_ = 0;  // connections to servers past that bound
};

void Reader::note(std::uint64_t packet, std::string text)
{
    if (notes_.size() < kMaxNotes) {
        notes_.push_back(CaptureNote{packet, std::move(text)});
    } else {
        ++notesLeftOut_;
    }
}

Connection* Reader::find(const Tins::TCPIP::Stream& stream)
{
    const Tuple key{EndpointOf(stream.client_addr_v4(), stream.client_port()),
                    EndpointOf(stream.server_addr_v4(), stream.server_port())};
    const auto it = open_.find(key);
    return it == open_.end() || !it->second.following ? nullptr : &it->second;
}

void Reader::attach(Tins::TCPIP::Stream& stream)
{
    stream.auto_cleanup_payloads(true);
    stream.client_data_callback([this](Tins::TCPIP::Stream& s) {
        if (Connection* c = find(s)) {
            clientData(*c, s.client_payload(), nowUs_);
        }
    });
    stream.server_data_callback([this](Tins::TCPIP::Stream& s) {
        if (Connection* c = find(s)) {
            serverData(*c, s.server_payload(), nowUs_);
        }
    });
    stream.stream_closed_callback([this](Tins::TCPIP::Stream& s) {
        if (find(s) != nullptr) {
            finish(open_.find(Tuple{EndpointOf(s.client_addr_v4(), s.client_port()),
                                    EndpointOf(s.server_addr_v4(), s.server_port())}));
        }
    });
}

void Reader::gaveUp(Tins::TCPIP::Stream& stream, Tins::TCPIP::StreamFollower::TerminationReason reason)
{
    Connection* c = find(stream);
    if (c == nullptr) {
        return;
    }
    if (reason != Tins::TCPIP::StreamFollower::TIMEOUT && c->leftOut.empty()) {
        c->leftOut = "reassembly gave up: too many segments were missing before the data that followed";
    }
    finish(open_.find(Tuple{EndpointOf(stream.client_addr_v4(), stream.client_port()),
                            EndpointOf(stream.server_addr_v4(), stream.server_port())}));
}

void Reader::clientData(Connection& c, const std::vector<std::uint8_t>& bytes, std::int64_t us)
{
    c.fromClient.append(bytes.data(), bytes.size());
    while (auto frame = c.fromClient.next()) {
        const auto read = capture::ReadRequestOf(*frame);
        if (!read) {
            if (c.leftOut.empty()) {
                c.leftOut = "the host sent a request other than a read of holding registers";
            }
            continue;
        }
        c.modbus = true;
        if (c.seen.exchanges.size() >= kMaxExchanges) {
            if (c.leftOut.empty()) {
                c.leftOut = "more than " + std::to_string(kMaxExchanges) + " requests on one connection";
            }
            continue;
        }
        Exchange e;
        e.request = std::move(*frame);
        e.read = *read;
        e.sentUs = us;
        if (c.strayReplies > 0) {
            // A reply that came before its request cannot be this request's: libmodbus rejects it.
            --c.strayReplies;
            e.reply = capture::ReadReply{};
            e.replyUs = us;
        }
        c.seen.exchanges.push_back(std::move(e));
    }
    if (c.fromClient.broken() && c.leftOut.empty()) {
        c.leftOut = "the host sent something that is no Modbus TCP";
    }
}

void Reader::serverData(Connection& c, const std::vector<std::uint8_t>& bytes, std::int64_t us)
{
    c.fromServer.append(bytes.data(), bytes.size());
    while (auto frame = c.fromServer.next()) {
        const auto waiting =
            std::find_if(c.seen.exchanges.begin(), c.seen.exchanges.end(), [](const Exchange& e) { return !e.reply; });
        if (waiting == c.seen.exchanges.end()) {
            ++c.strayReplies;
            continue;
        }
        waiting->reply = capture::ReplyTo(waiting->request, waiting->read, *frame);
        waiting->replyUs = us;
    }
    if (c.fromServer.broken()) {
        // What the server sent is no Modbus TCP: the request waiting gets a reply libmodbus rejects.
        for (Exchange& e : c.seen.exchanges) {
            if (!e.reply) {
                e.reply = capture::ReadReply{};
                e.replyUs = us;
                break;
            }
        }
    }
}

void Reader::finish(std::map<Tuple, Connection>::iterator it)
{
    if (it == open_.end()) {
        return;
    }
    Connection& c = it->second;
    if (c.leftOut.empty() && c.following && HasHole(it->first, c)) {
        // Data after a gap that never filled, however the connection ended: the capturer lost
        // packets (tcpdump counts them as "dropped by kernel").
        c.leftOut = "packets of it are missing from the capture (data waits behind a gap)";
    }
    const bool known = servers_.count(it->first.server) > 0;
    if (!known && !c.modbus && quietServers_ >= kMaxQuietServers) {
        // Servers that have shown no Modbus TCP yet are kept up to a bound: a flood of connects
        // to ever new addresses would hold them all.
        ++quietLeftOut_;
        forget(it);
        return;
    }
    quietServers_ += !known && !c.modbus ? 1 : 0;
    ServerSeen& server = servers_[it->first.server];
    const std::string name = Text(it->first.server);
    if (c.fromClient.broken() || (!c.modbus && !c.seen.exchanges.empty())) {
        ++server.notModbus;
    } else if (!c.leftOut.empty()) {
        ++server.leftOut;
        note(c.seen.firstPacket, name + ": the connection from packet " + std::to_string(c.seen.firstPacket) +
                                     " is left out: " + c.leftOut);
    } else {
        server.modbus = server.modbus || c.modbus;
        RecordedPoll poll = capture::PollOf(c.seen);
        if (!c.seen.answered && !c.seen.resetBeforeAnswer && server.neverAnswered++ == 0) {
            server.firstNeverAnswered = c.seen.firstPacket;
        }
        server.polls.push_back(std::move(poll));
    }
    forget(it);
}

void Reader::forget(std::map<Tuple, Connection>::iterator it)
{
    if (closed_.insert(it->first).second) {
        closedOrder_.push_back(it->first);
        if (closedOrder_.size() > kMaxPartialTuples) {
            closed_.erase(closedOrder_.front());
            closedOrder_.pop_front();
        }
    }
    const auto waiting = waiting_.find(std::make_pair(it->first.client.address, it->first.server));
    if (waiting != waiting_.end() && !(waiting->second < it->first) && !(it->first < waiting->second)) {
        waiting_.erase(waiting);
    }
    open_.erase(it);
}

void Reader::sweep(std::int64_t nowUs)
{
    for (auto it = open_.begin(); it != open_.end();) {
        const auto next = std::next(it);
        const Connection& c = it->second;
        if (nowUs - c.seen.lastUs > kIdleUs) {
            if (c.seen.answered && !c.seen.clientClosedUs) {
                // Neither side closed and nothing came for a minute: the capture lost its end.
                it->second.leftOut = "no packet for " + std::to_string(kIdleUs / 1'000'000) + " s and no close";
            }
            finish(it);
        }
        it = next;
    }
    lastSweepUs_ = nowUs;
}

void Reader::tcp(const Segment& segment, std::unique_ptr<Tins::IP> whole, std::int64_t us)
{
    const Endpoint& src = segment.src;
    const Endpoint& dst = segment.dst;
    const unsigned flags = segment.flags;
    const bool syn = (flags & (Tins::TCP::SYN | Tins::TCP::ACK)) == Tins::TCP::SYN;
    const bool synAck = (flags & (Tins::TCP::SYN | Tins::TCP::ACK)) == (Tins::TCP::SYN | Tins::TCP::ACK);
    const bool reset = (flags & Tins::TCP::RST) != 0;
    const bool closing = reset || (flags & Tins::TCP::FIN) != 0;
    const bool cut = whole == nullptr;
    auto it = open_.find(Tuple{src, dst});
    const bool fromClient = it != open_.end();
    if (!fromClient) {
        it = open_.find(Tuple{dst, src});
    }
    if (it == open_.end()) {
        if (!syn) {
            // Data of a connection whose SYN the capture does not hold: it began before the capture.
            // Bare ACKs and closes after a connection ended are no such thing.
            const bool ended = closed_.count(Tuple{src, dst}) > 0 || closed_.count(Tuple{dst, src}) > 0;
            if (!ended && segment.payload && partial_.size() < kMaxPartialTuples &&
                partial_.count(Tuple{dst, src}) == 0 && partial_.insert(Tuple{src, dst}).second) {
                // Which side is the server is unknown without the SYN; the lower port is the likely one.
                ++servers_[src.port < dst.port ? src : dst].beganBefore;
            }
            return;
        }
        // The host's next connect to the same server ends its earlier one that was never answered.
        const auto earlier = waiting_.find(std::make_pair(src.address, dst));
        if (earlier != waiting_.end()) {
            const auto other = open_.find(earlier->second);
            if (other != open_.end() && !other->second.seen.answered) {
                finish(other);
            }
        }
        if (open_.size() >= kMaxOpenConnections) {
            ++droppedSyns_;
            return;
        }
        Connection& c = open_[Tuple{src, dst}];
        waiting_[std::make_pair(src.address, dst)] = Tuple{src, dst};
        c.seen.firstPacket = packet_;
        c.seen.startUs = us;
        c.seen.lastUs = us;
        if (!cut) {
            c.syn = std::move(whole);
        } else {
            c.leftOut = "packet " + std::to_string(packet_) + " was cut at the snap length";
        }
        return;
    }
    Connection& c = it->second;
    c.seen.lastUs = us;
    if (cut && c.leftOut.empty()) {
        c.leftOut = "packet " + std::to_string(packet_) + " was cut at the snap length";
    }
    if (fromClient && closing && !c.seen.clientClosedUs) {
        c.seen.clientClosedUs = us;
    }
    if (!fromClient && closing && !c.seen.serverClosedUs) {
        c.seen.serverClosedUs = us;
    }
    if (!c.seen.answered) {
        if (!fromClient && reset) {
            c.seen.resetBeforeAnswer = true;
            finish(it);
            return;
        }
        if (fromClient || !synAck) {
            return;  // a repeated SYN, or nothing the follower can place before the server answered
        }
        // The follower starts from the SYN; it gets it only now, so that connects never answered
        // (a flood of SYNs among them) are held by this reader's bounded table alone.
        c.seen.answered = true;
        if (!c.syn) {
            return;  // its SYN was cut: the connection is left out
        }
        c.following = true;
        Tins::Packet first(c.syn.release(), Tins::Timestamp(std::chrono::microseconds(c.seen.startUs)),
                           Tins::Packet::own_pdu());
        follow(first, it->first);
    }
    if (cut) {
        return;  // its payload is not all there: the connection is left out, its flags were taken
    }
    if (!c.following) {
        return;
    }
    std::uint32_t& end = fromClient ? c.clientEnd : c.serverEnd;
    if (static_cast<std::int32_t>(segment.end - end) > 0 || end == 0) {
        end = segment.end;
    }
    Tins::Packet packet(whole.release(), Tins::Timestamp(std::chrono::microseconds(us)), Tins::Packet::own_pdu());
    follow(packet, it->first);  // may finish the connection
}

bool Reader::HasHole(const Tuple& key, const Connection& c)
{
    const auto address = [](std::uint32_t a) { return Tins::IPv4Address(htonl(a)); };
    try {
        const Tins::TCPIP::Stream& stream = follower_.find_stream(address(key.client.address), key.client.port,
                                                                  address(key.server.address), key.server.port);
        // The follower waits for data up to where the capture shows a side has sent.
        const auto behind = [](const Tins::TCPIP::Flow& flow, std::uint32_t end) {
            return end != 0 && static_cast<std::int32_t>(end - flow.sequence_number()) > 0;
        };
        return behind(stream.client_flow(), c.clientEnd) || behind(stream.server_flow(), c.serverEnd);
    } catch (const Tins::exception_base&) {
        return false;  // the follower let it go: nothing waits
    }
}

void Reader::follow(Tins::Packet& packet, Tuple key)
{
    try {
        follower_.process_packet(packet);
    } catch (const Tins::exception_base& e) {
        // libtins refuses some TCP options (a SACK block cut short, say) once it reassembles.
        const auto it = open_.find(key);
        if (it != open_.end() && it->second.leftOut.empty()) {
            it->second.leftOut =
                "packet " + std::to_string(packet_) + ": its TCP header cannot be followed (" + e.what() + ")";
        }
    }
}

void Reader::packet(const pcap_pkthdr& header, const std::uint8_t* data)
{
    const std::int64_t us = static_cast<std::int64_t>(header.ts.tv_sec) * 1'000'000 + header.ts.tv_usec;
    nowUs_ = us;
    // Connections idle too long end before this packet is placed, which may need their room.
    if (us - lastSweepUs_ > kSweepEveryUs || us < lastSweepUs_) {
        sweep(us);
    }
    const capture::NetworkLayer network = capture::StripLink(link_, data, header.caplen);
    if (network.cut) {
        ++cutPackets_;
        note(packet_, "packet " + std::to_string(packet_) + ": cut at the snap length of " +
                          std::to_string(header.caplen) + " bytes, inside its link header");
        return;
    }
    ipv6_ += network.ipv6 ? 1 : 0;
    if (!network.ipv4 || network.size < 20) {
        return;
    }
    const std::uint8_t* p = network.data;
    const std::size_t ipHeader = static_cast<std::size_t>(p[0] & 0x0f) * 4;
    const std::size_t total = static_cast<std::size_t>(p[2] << 8 | p[3]);
    if (p[9] != 6 || ipHeader < 20 || total < ipHeader + 20) {
        return;  // not TCP, or no IPv4 header a stack sends
    }
    if ((p[6] & 0x3f) != 0 || p[7] != 0) {
        ++fragments_;  // the host's polls are far below any link's MTU
        return;
    }
    // The bytes after the IP packet's length are the link's padding.
    const bool ipCut = network.size < total;
    const std::size_t size = std::min(network.size, total);
    if (ipCut) {
        ++cutPackets_;
        note(packet_, "packet " + std::to_string(packet_) + ": cut at the snap length of " +
                          std::to_string(header.caplen) + " bytes (it had " + std::to_string(header.len) + ")");
        if (size < ipHeader + 14) {
            return;  // not even the TCP flags are there
        }
    }
    const std::uint8_t* t = p + ipHeader;
    const auto address = [](const std::uint8_t* a) {
        return static_cast<std::uint32_t>(a[0]) << 24 | static_cast<std::uint32_t>(a[1]) << 16 |
               static_cast<std::uint32_t>(a[2]) << 8 | a[3];
    };
    const std::size_t tcpHeader = static_cast<std::size_t>(t[12] >> 4) * 4;
    Segment segment;
    segment.src = Endpoint{address(p + 12), static_cast<std::uint16_t>(t[0] << 8 | t[1])};
    segment.dst = Endpoint{address(p + 16), static_cast<std::uint16_t>(t[2] << 8 | t[3])};
    segment.flags = t[13];
    segment.payload = total > ipHeader + tcpHeader;
    const std::uint32_t seq = static_cast<std::uint32_t>(t[4]) << 24 | static_cast<std::uint32_t>(t[5]) << 16 |
                              static_cast<std::uint32_t>(t[6]) << 8 | t[7];
    segment.end = seq + static_cast<std::uint32_t>(total - std::min(total, ipHeader + tcpHeader));
    ++ipv4Tcp_;
    if (ipCut) {
        tcp(segment, nullptr, us);
    } else {
        try {
            auto ip = std::make_unique<Tins::IP>(p, static_cast<std::uint32_t>(size));
            if (ip->find_pdu<Tins::TCP>() != nullptr) {
                tcp(segment, std::move(ip), us);
            }
        } catch (const Tins::malformed_packet&) {
            note(packet_, "packet " + std::to_string(packet_) + ": a malformed IPv4 or TCP header, ignored");
        }
    }
}

CapturedPolls Reader::read()
{
    const auto link = capture::LinkOfType(pcap_datalink(pcap_));
    if (!link) {
        const char* name = pcap_datalink_val_to_name(pcap_datalink(pcap_));
        throw JournalError(path_ + ": link type " + std::to_string(pcap_datalink(pcap_)) + " (" +
                           (name != nullptr ? name : "unknown") +
                           ") is not one the reader strips: Ethernet, Linux cooked v1 and v2, loopback, raw IP");
    }
    link_ = *link;
    while (true) {
        pcap_pkthdr* header = nullptr;
        const std::uint8_t* data = nullptr;
        const int status = pcap_next_ex(pcap_, &header, &data);
        if (status == PCAP_ERROR_BREAK) {
            break;
        }
        ++packet_;
        if (status != 1) {
            const std::string reason = pcap_geterr(pcap_);
            if (reason.find("truncated") != std::string::npos) {
                // A capture stopped while it wrote its last packet: what came before is whole.
                note(packet_, "packet " + std::to_string(packet_) + ": the file ends inside it (" + reason +
                                  "); it is left out");
                break;
            }
            throw JournalError(path_ + ": packet " + std::to_string(packet_) + ": " + reason);
        }
        packet(*header, data);
    }
    return result();
}

CapturedPolls Reader::result()
{
    // What is still open at the end: a connect still waiting, or a poll the capture cut.
    for (auto it = open_.begin(); it != open_.end();) {
        const auto next = std::next(it);
        Connection& c = it->second;
        const bool answeredAndClosed = c.seen.answered && c.seen.clientClosedUs;
        if (!answeredAndClosed && c.leftOut.empty()) {
            c.leftOut = c.seen.answered ? "the capture ends before the host closed it"
                                        : "the capture ends before its connect was answered or given up";
        }
        finish(it);
        it = next;
    }
    CapturedPolls captured;
    for (auto& [endpoint, server] : servers_) {
        const std::string name = Text(endpoint);
        const bool device = server.modbus || (endpoint.port == 502 && !server.polls.empty());
        if (server.beganBefore > 0 && (device || server.modbus)) {
            note(0, name + ": " + std::to_string(server.beganBefore) +
                        " connection(s) began before the capture (no SYN) and are left out");
        }
        if (!device) {
            continue;
        }
        if (server.neverAnswered > 0) {
            note(0, name + ": " + std::to_string(server.neverAnswered) +
                        " connect(s) never answered (the first at packet " + std::to_string(server.firstNeverAnswered) +
                        "), served as refused");
        }
        if (server.notModbus > 0) {
            note(0, name + ": " + std::to_string(server.notModbus) + " connection(s) carried no Modbus TCP, left out");
        }
        CapturedDevice d;
        d.index = static_cast<std::uint32_t>(captured.devices.size() + 1);
        d.address = name;
        std::stable_sort(server.polls.begin(), server.polls.end(), [](const RecordedPoll& a, const RecordedPoll& b) {
            return std::tie(a.t, a.line) < std::tie(b.t, b.line);
        });
        d.firstT = server.polls.empty() ? 0 : server.polls.front().t;
        d.lastT = server.polls.empty() ? 0 : server.polls.back().t;
        DevicePolls& polls = captured.polls.devices[d.index];
        for (RecordedPoll& poll : server.polls) {
            polls.published += poll.poll.published ? 1 : 0;
            polls.polls.push_back(std::move(poll));
        }
        polls.records = polls.published;
        captured.devices.push_back(d);
    }
    // What concerns the whole file comes first, outside the bound: a few lines at most.
    std::vector<CaptureNote> whole;
    if (cutPackets_ > 0) {
        whole.push_back(
            {0, std::to_string(cutPackets_) + " packet(s) cut at the snap length; their connections are left out"});
    }
    if (fragments_ > 0) {
        whole.push_back(
            {0, std::to_string(fragments_) + " IPv4 fragment(s) ignored: the reader does not reassemble IP"});
    }
    if (droppedSyns_ > 0) {
        whole.push_back({0, std::to_string(droppedSyns_) + " connection(s) left out: more than " +
                                std::to_string(kMaxOpenConnections) + " were open at once"});
    }
    if (quietLeftOut_ > 0) {
        whole.push_back({0, std::to_string(quietLeftOut_) + " connection(s) without Modbus TCP left out: more than " +
                                std::to_string(kMaxQuietServers) + " servers showed none"});
    }
    notes_.insert(notes_.begin(), whole.begin(), whole.end());
    if (notesLeftOut_ > 0) {
        notes_.push_back(CaptureNote{0, std::to_string(notesLeftOut_) + " more note(s) left out"});
    }
    captured.notes = std::move(notes_);
    if (captured.devices.empty()) {
        std::string why = ipv4Tcp_ == 0 ? "no IPv4 TCP packet" : "no Modbus TCP poll";
        if (ipv6_ > 0) {
            why += " (" + std::to_string(ipv6_) + " IPv6 packet(s): the reader reads IPv4 only)";
        }
        // The first notes say why; the rest are more of the same.
        for (std::size_t i = 0; i < captured.notes.size() && i < 3; ++i) {
            why += "; " + captured.notes[i].text;
        }
        if (captured.notes.size() > 3) {
            why += "; and " + std::to_string(captured.notes.size() - 3) + " more note(s)";
        }
        throw JournalError(path_ + ": holds " + why);
    }
    return captured;
}

struct PcapCloser {
    void operator()(pcap_t* p) const { pcap_close(p); }
};

CapturedPolls ReadOpened(pcap_t* opened, const char* error, const std::string& path, bool knownMagic)
{
    if (opened == nullptr) {
        throw JournalError(
            path + (knownMagic ? ": a packet capture whose header cannot be read (" : ": is no packet capture (") +
            error + ")");
    }
    const std::unique_ptr<pcap_t, PcapCloser> pcap(opened);
    return Reader(pcap.get(), path).read();
}

}  // namespace

bool IsPacketCapture(const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    unsigned char magic[4] = {};
    const bool read = std::fread(magic, 1, 4, file) == 4;
    std::fclose(file);
    if (!read) {
        return false;
    }
    const std::uint32_t be = static_cast<std::uint32_t>(magic[0]) << 24 | static_cast<std::uint32_t>(magic[1]) << 16 |
                             static_cast<std::uint32_t>(magic[2]) << 8 | magic[3];
    const std::uint32_t le = static_cast<std::uint32_t>(magic[3]) << 24 | static_cast<std::uint32_t>(magic[2]) << 16 |
                             static_cast<std::uint32_t>(magic[1]) << 8 | magic[0];
    for (const std::uint32_t known : {0xa1b2c3d4u, 0xa1b23c4du}) {
        if (be == known || le == known) {
            return true;
        }
    }
    return be == 0x0a0d0d0au;
}

CapturedPolls ReadCapturedPolls(const std::string& path)
{
    OpenJournal(path);  // a missing file, a folder or one without permission reads as for a journal
    char error[PCAP_ERRBUF_SIZE] = {};
    if (std::filesystem::is_regular_file(path) && std::filesystem::file_size(path) == 0) {
        throw JournalError(path + ": is empty, no packet capture");
    }
    pcap_t* opened = pcap_open_offline_with_tstamp_precision(path.c_str(), PCAP_TSTAMP_PRECISION_MICRO, error);
    return ReadOpened(opened, error, path, IsPacketCapture(path));
}

CapturedPolls ReadCapturedPolls(std::FILE* file, const std::string& name)
{
    char error[PCAP_ERRBUF_SIZE] = {};
    pcap_t* opened = pcap_fopen_offline_with_tstamp_precision(file, PCAP_TSTAMP_PRECISION_MICRO, error);
    if (opened == nullptr) {
        std::fclose(file);  // pcap closes it once it has it
    }
    return ReadOpened(opened, error, name, false);
}

}  // namespace journal
