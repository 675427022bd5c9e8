#include "endpoint/client/grpc_exception.h"

#include <array>

namespace kelo::client {

namespace {
// Names of the codes -1 to 16; code 0 (OK) has no text.
constexpr std::array<const char*, 18> codeNames {
    "DO_NOT_USE",
    "",
    "CANCELLED",
    "UNKNOWN",
    "INVALID_ARGUMENT",
    "DEADLINE_EXCEEDED",
    "NOT_FOUND",
    "ALREADY_EXISTS",
    "PERMISSION_DENIED",
    "RESOURCE_EXHAUSTED",
    "FAILED_PRECONDITION",
    "ABORTED",
    "OUT_OF_RANGE",
    "UNIMPLEMENTED",
    "INTERNAL",
    "UNAVAILABLE",
    "DATA_LOSS",
    "UNAUTHENTICATED",
};
} // namespace

std::string statusText(const grpc::Status& status)
{
    if (!status.error_message().empty())
        return status.error_message();
    // A peer may send any number as its code: one outside the table has no name.
    const int64_t slot = static_cast<int64_t>(status.error_code()) + 1;
    if (slot < 0 || slot >= static_cast<int64_t>(codeNames.size()))
        return {};
    return codeNames[static_cast<size_t>(slot)];
}

grpc_exception::grpc_exception(const grpc::Status& status)
    : std::runtime_error(statusText(status)), code(static_cast<int32_t>(status.error_code()))
{
}

} // namespace kelo::client
