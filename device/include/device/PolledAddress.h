#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>

#include <optional>
#include <string>

// The address a poll connects to for the device's address text, or none when the poll must not
// connect. libmodbus parses the address with inet_addr when it connects: every text that inet_aton
// accepts reaches that address, anything else becomes 255.255.255.255. Texts giving that address,
// whether written out or as the library's failure value, are treated as unreachable instead.
inline std::optional<in_addr> PolledIPv4Address(const std::string& address)
{
    in_addr parsed{};
    if (::inet_aton(address.c_str(), &parsed) == 0 || parsed.s_addr == INADDR_NONE) {
        return std::nullopt;
    }
    return parsed;
}
