#pragma once

#include <grpcpp/support/status.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace kelo::client {

/**
 * Text of a call's status: its error message when that is not empty, else the name of its code
 * ("DEADLINE_EXCEEDED" for 4, "DO_NOT_USE" for -1). Code 0 and codes outside -1..16 give the
 * empty text. Pure; any thread.
 */
std::string statusText(const grpc::Status& status);

/** The one error of a failed endpoint call: what() is statusText of the status, code its gRPC code. */
class grpc_exception : public std::runtime_error {
public:
    explicit grpc_exception(const grpc::Status& status);

    /** Status code of the failed call, numbered as gRPC numbers them (4 DEADLINE_EXCEEDED, 14 UNAVAILABLE, ...). */
    int32_t code;
};

} // namespace kelo::client
