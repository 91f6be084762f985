#pragma once
// The link layers a capture of the host's polls comes in, stripped down to the IPv4 packet.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace journal::capture {

// A link type the reader strips (pcap's LINKTYPE_ values), or nothing for one it does not.
enum class Link { Ethernet, LinuxCooked, LinuxCookedV2, Null, Loop, RawIp };
std::optional<Link> LinkOfType(int linkType);

// The bytes of a frame's network layer, where it is IPv4.
struct NetworkLayer {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    bool ipv4 = false;  // false: another protocol (IPv6, ARP, ...), which the reader ignores
    bool ipv6 = false;  // named apart: a capture of IPv6 alone is told why it shows nothing
    bool cut = false;   // the captured bytes end inside the link header
};

// Strips the link header of a captured frame of `size` bytes; VLAN tags (802.1Q, QinQ) included.
NetworkLayer StripLink(Link link, const std::uint8_t* data, std::size_t size);

}  // namespace journal::capture
