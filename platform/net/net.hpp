// HTTPS GET with streamed bodies, over libcurl: one client per use, https-only when asked (also
// after redirects), statuses outside 2xx as failures, and a clear line between a request that
// failed and a body that could not be read.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace qm::net {

struct ClientOptions {
    std::string user_agent;
    std::chrono::milliseconds connect_timeout{0};  // 0: the overall limit alone
    std::chrono::milliseconds total_timeout{10000};  // 0: none
    // A transfer that moves fewer than `stall_bytes_per_second` for `stall_time` (whole seconds)
    // is given up; 0 turns the check off. It catches a stalled or trickling server long before an
    // overall limit would, and, unlike one, lets a slow but moving transfer run to its end.
    std::chrono::seconds stall_time{0};
    uint32_t stall_bytes_per_second = 0;
    bool https_only = true;
    int max_redirects = 10;
    // A PEM bundle of trusted roots in place of the system's (tests use their own CA).
    std::optional<std::filesystem::path> ca_file;
};

enum class FailureKind : uint8_t {
    Request,   // no connection, TLS, time-out before the body, a status outside 2xx
    NotFound,  // the status 404
    Body,      // the body broke off, stalled or ran past the overall time limit
    TooLarge,  // the body ran past its byte limit
    Stopped,   // the sink asked to stop
};

struct Failure {
    FailureKind kind = FailureKind::Request;
    std::string description;  // the client's words
    long status = 0;          // the final status when one was received
    bool closed_early = false;  // the server closed before the whole announced body came
};

// Receives the body in pieces; returns false to stop the transfer.
using Sink = std::function<bool(std::span<const uint8_t>)>;

// GETs `url` with the Accept header `accept`, handing the body to `sink`. Bodies larger than
// `limit` bytes fail as Body failures before the sink sees the byte past the limit.
std::optional<Failure> get(const std::string& url, const std::string& accept, const ClientOptions& options,
                           uint64_t limit, const Sink& sink);

}  // namespace qm::net
