#include "common/journal/capture/LinkLayer.h"

namespace journal::capture {
namespace {

constexpr std::uint16_t kEtherIpv4 = 0x0800;
constexpr std::uint16_t kEtherIpv6 = 0x86dd;
constexpr std::uint16_t kEtherVlan = 0x8100;
constexpr std::uint16_t kEtherQinQ = 0x88a8;
constexpr std::uint16_t kEtherQinQOld = 0x9100;
constexpr int kMaxVlanTags = 4;  // more tags than any real network stacks are no frame worth reading

std::uint16_t Be16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

NetworkLayer Cut()
{
    NetworkLayer layer;
    layer.cut = true;
    return layer;
}

NetworkLayer After(const std::uint8_t* data, std::size_t size, std::size_t header, bool ipv4, bool ipv6 = false)
{
    if (size < header) {
        return Cut();
    }
    NetworkLayer layer{data + header, size - header, ipv4, false};
    layer.ipv6 = ipv6;
    return layer;
}

NetworkLayer Ethernet(const std::uint8_t* data, std::size_t size)
{
    std::size_t offset = 12;  // the two addresses; the type follows, after any VLAN tags
    for (int tags = 0; tags <= kMaxVlanTags; ++tags) {
        if (size < offset + 2) {
            return Cut();
        }
        const std::uint16_t type = Be16(data + offset);
        if (type != kEtherVlan && type != kEtherQinQ && type != kEtherQinQOld) {
            return After(data, size, offset + 2, type == kEtherIpv4, type == kEtherIpv6);
        }
        offset += 4;
    }
    return NetworkLayer{};
}

// Null and loop carry the address family of the packet: 2 (AF_INET) on every system. Null writes it
// in the byte order of the capturing host, loop in network order.
NetworkLayer NullOrLoop(const std::uint8_t* data, std::size_t size, bool networkOrder)
{
    if (size < 4) {
        return Cut();
    }
    const std::uint32_t family =
        networkOrder || (data[0] == 0 && data[1] == 0)
            ? static_cast<std::uint32_t>(data[0]) << 24 | static_cast<std::uint32_t>(data[1]) << 16 |
                  static_cast<std::uint32_t>(data[2]) << 8 | data[3]
            : static_cast<std::uint32_t>(data[3]) << 24 | static_cast<std::uint32_t>(data[2]) << 16 |
                  static_cast<std::uint32_t>(data[1]) << 8 | data[0];
    // IPv6's family number differs between systems: 24, 28 or 30.
    return After(data, size, 4, family == 2, family == 24 || family == 28 || family == 30);
}

NetworkLayer RawIp(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) {
        return Cut();
    }
    NetworkLayer layer{data, size, (data[0] >> 4) == 4, false};
    layer.ipv6 = (data[0] >> 4) == 6;
    return layer;
}

}  // namespace

std::optional<Link> LinkOfType(int linkType)
{
    switch (linkType) {
    case 1:
        return Link::Ethernet;
    case 113:
        return Link::LinuxCooked;
    case 276:
        return Link::LinuxCookedV2;
    case 0:
        return Link::Null;
    case 108:
        return Link::Loop;
    case 101:  // LINKTYPE_RAW
    case 12:   // DLT_RAW as OpenBSD numbers it, which libpcap reads as raw IP
    case 14:   // DLT_RAW as BSD/OS numbers it
    case 228:  // LINKTYPE_IPV4
        return Link::RawIp;
    default:
        return std::nullopt;
    }
}

NetworkLayer StripLink(Link link, const std::uint8_t* data, std::size_t size)
{
    switch (link) {
    case Link::Ethernet:
        return Ethernet(data, size);
    case Link::LinuxCooked:
        // 16 bytes: packet type, link type, address length, 8 bytes of address, protocol.
        return size < 16 ? Cut() : After(data, size, 16, Be16(data + 14) == kEtherIpv4, Be16(data + 14) == kEtherIpv6);
    case Link::LinuxCookedV2:
        // 20 bytes: protocol first, then interface index, link type, packet type, address.
        return size < 20 ? Cut() : After(data, size, 20, Be16(data) == kEtherIpv4, Be16(data) == kEtherIpv6);
    case Link::Null:
        return NullOrLoop(data, size, false);
    case Link::Loop:
        return NullOrLoop(data, size, true);
    case Link::RawIp:
        return RawIp(data, size);
    }
    return NetworkLayer{};
}

}  // namespace journal::capture
