// The HTTP client of every request to the service (libcurl).
//
// User agent "ZAVO-Desktop/0.2.6", one total time-out per request (connect to
// last body byte, 30 s), redirects followed at most 10 times and only over
// https. The bearer token goes only to the host and port of the request: a
// redirect elsewhere drops it. Clients take their libcurl handle from a
// process-wide pool, so live connections are reused by later requests.
//
// An answer is held in memory whole, so its body has a cap that no honest
// answer of the service comes near: a body that grows past it stops the
// transfer, the connection is closed, and the request fails.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "lib/result.hpp"

namespace kelvara::auth {

// The most body bytes of one answer that a client takes in.
inline constexpr std::size_t kServiceAnswerMaxBytes = 8 * 1024 * 1024;

struct ClientOptions {
    std::chrono::milliseconds total_timeout{30000};
    std::size_t max_body_bytes = kServiceAnswerMaxBytes;
    long max_redirects = 10;
    // The schemes a redirect may lead to (libcurl's protocol list).
    std::string redirect_protocols = "https";
};

struct ServiceRequest {
    std::string method = "GET";
    std::string url;
    // The bearer token for the Authorization header; none sends no header.
    std::optional<std::string> bearer;
    // A JSON text sent with "Content-Type: application/json"; none sends no
    // body and no content type.
    std::optional<std::string> json_body;
    // False: the caller looks only at the status. The body is then not
    // kept, and one past the cap ends the transfer without failing it.
    bool keep_body = true;
};

struct ServiceResponse {
    int status = 0;    // the final status, after redirects
    std::string body;  // UTF-8 (malformed sequences replaced); "" when reading it failed

    bool success() const { return status >= 200 && status <= 299; }
};

class ServiceClient {
public:
    // A new client, or "http client failed: {error}".
    static Result<ServiceClient> create(ClientOptions options = {});

    // The final answer, or the HTTP client's description of why there was
    // none (name resolution, connection, TLS, time-out, refused redirect).
    // A failure while reading the body after the head of the final answer
    // arrived still gives that answer, with an empty body. A kept body that
    // grows past the cap is a failure: "the answer is larger than {N} MiB".
    Result<ServiceResponse> send(const ServiceRequest& request) const;

private:
    struct Handle;
    ServiceClient(ClientOptions options, std::shared_ptr<Handle> handle);

    ClientOptions options_;
    std::shared_ptr<Handle> handle_;
};

}  // namespace kelvara::auth
