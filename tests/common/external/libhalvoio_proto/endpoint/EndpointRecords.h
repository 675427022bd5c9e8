#pragma once
// Reading the endpoint peer's call record back as the client's own message types: the calls
// in the order they arrived, and each call's request decoded from its wire bytes.

#include "EndpointPeerProcess.h"

#include <string>
#include <vector>

namespace halvo::test {

/** The calls of the record in arrival order (their "start" lines). */
inline std::vector<PeerCall> arrivedCalls(const EndpointPeerProcess& peer)
{
    std::vector<PeerCall> out;
    for (auto& c : peer.calls())
        if (c.phase == "start")
            out.push_back(c);
    return out;
}

/** The method names (the last part of the path) of calls, in order. */
inline std::vector<std::string> methodNames(const std::vector<PeerCall>& calls)
{
    std::vector<std::string> out;
    for (const auto& c : calls)
        out.push_back(c.path.substr(c.path.rfind('/') + 1));
    return out;
}

/** Calls of one method, in order. */
inline std::vector<PeerCall> callsOf(const std::vector<PeerCall>& calls, const std::string& method)
{
    std::vector<PeerCall> out;
    for (const auto& c : calls)
        if (c.path == endpointPath(method))
            out.push_back(c);
    return out;
}

/** The request of call parsed as Message (a default message when its bytes do not parse). */
template <class Message> Message requestOf(const PeerCall& call)
{
    std::string bytes;
    for (std::size_t i = 0; i + 1 < call.requestHex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(call.requestHex.substr(i, 2), nullptr, 16)));
    Message message;
    message.ParseFromString(bytes);
    return message;
}

} // namespace halvo::test
