// The gateway's upstream HTTP client: HTTP/1.1 over Asio (TLS through
// OpenSSL, verifying the certificate chain and the host name), driven from
// the io thread that serves the caller, with kept-alive connections pooled
// per io thread and origin. No redirects are followed; connecting gives up
// after 15 s and reading after 300 s without a byte; there is no total
// time-out.
//
// A streamed answer is read from the service only when the caller asks for
// the next piece, so a slow caller slows the reading from the service, and
// dropping the answer closes its connection at once.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.hpp"

namespace kelvara::proxy {

class UpstreamConnection;
class UpstreamClient;
struct UpstreamTarget;

// A service address parsed once: where its requests connect, the pool they
// share, and the start of every request head sent to it (request line, Host,
// User-Agent, Accept and the fixed header lines).
struct UpstreamEndpoint {
    std::string origin;
    std::string head_start;
    std::shared_ptr<const UpstreamTarget> target;
};

// Fails for a URL that is not http or https, or for a fixed header line that
// holds a line break. fixed_headers: "Name: value", sent with every request.
Result<std::shared_ptr<const UpstreamEndpoint>> make_endpoint(
    std::string_view url, const std::vector<std::string>& fixed_headers);

struct UpstreamRequest {
    std::shared_ptr<const UpstreamEndpoint> endpoint;
    std::vector<std::string> headers;  // "Name: value", values already checked
    std::string body;                  // sent with POST
};

// The answer of the service: its status and content type once the head has
// arrived, then its body piece by piece.
class UpstreamResponse {
public:
    UpstreamResponse(std::shared_ptr<UpstreamClient> client,
                     std::shared_ptr<UpstreamConnection> connection, std::string whole_body);
    ~UpstreamResponse();  // closes the connection if the body was not read to its end
    UpstreamResponse(const UpstreamResponse&) = delete;
    UpstreamResponse& operator=(const UpstreamResponse&) = delete;

    unsigned status() const { return status_; }
    // The first Content-Type value, as received.
    const std::optional<std::string>& content_type() const { return content_type_; }

    // The next piece of the body; none at its end; an error when reading
    // fails (the client's description of the failure).
    boost::asio::awaitable<Result<std::optional<std::string>>> read_piece();

    // The rest of the body when the head brought all of it and none of it has
    // been read yet; none otherwise.
    std::optional<std::string> take_whole_body();

    // The rest of the body, failing past `cap` bytes.
    boost::asio::awaitable<Result<std::string>> read_all(std::size_t cap);

    // The next piece if it has arrived already; none otherwise.
    std::optional<std::string> take_ready_piece();

    // Ends the transfer at once (the caller has gone): the connection closes
    // and a pending read fails. Call on the io thread of the request.
    void stop();

private:
    void finish();  // the body was read whole: the connection goes back to the pool
    void end();     // no longer running; the connection, if any, is closed

    std::shared_ptr<UpstreamClient> client_;
    std::shared_ptr<UpstreamConnection> connection_;  // while the body is being read
    unsigned status_;
    std::optional<std::string> content_type_;
    std::optional<std::string> whole_;  // a small body read together with the head
    bool ended_ = false;
    bool counted_ = true;  // still among the running transfers
};

class UpstreamClient : public std::enable_shared_from_this<UpstreamClient> {
public:
    // Fails with the HTTP client's description when it cannot be set up.
    static Result<std::shared_ptr<UpstreamClient>> create();
    ~UpstreamClient();

    // Sends a POST; completes when the answer's head has arrived, or fails
    // with the HTTP client's description (not sent, or no answer).
    boost::asio::awaitable<Result<std::unique_ptr<UpstreamResponse>>> post(UpstreamRequest request);

    // A connection whose answer was read whole, for the next request to the
    // same origin on this io thread.
    void release(std::shared_ptr<UpstreamConnection> connection);

    // Requests sent and not yet finished (answer read to its end, failed or
    // dropped), in the whole process.
    static std::size_t running_transfers();

private:
    UpstreamClient();
    std::shared_ptr<UpstreamConnection> take_idle(const std::string& origin,
                                                  const boost::asio::any_io_executor& executor);
    // Sweeps the pool of io thread `thread` soon, on that thread.
    void schedule_sweep(std::size_t thread, const boost::asio::any_io_executor& executor);

    struct Pool;
    std::unique_ptr<boost::asio::ssl::context> tls_;
    std::vector<std::unique_ptr<Pool>> pools_;  // one per io thread
};

}  // namespace kelvara::proxy
