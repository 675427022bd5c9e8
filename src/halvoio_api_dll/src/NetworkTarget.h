#pragma once
// How the devices write a processor's address and port as one connection target.

#include <cstdint>
#include <string>

namespace halvo::halvoio {

/**
 * "host:port"; an IPv6 literal (a host holding a colon) is written "[host]:port" so that the
 * port cannot be read as the literal's last group. A host already in brackets stays as it is.
 */
inline std::string formatTarget(const std::string& host, std::uint32_t port)
{
    const bool bare6 = host.find(':') != std::string::npos && !(host.size() >= 2 && host.front() == '[');
    return (bare6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

} // namespace halvo::halvoio
