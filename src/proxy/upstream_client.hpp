// The gateway's upstream HTTP client on libcurl: one pool of connections for
// every request, no redirects, a connect and an idle read time-out and no
// total time-out.
//
// Each transfer runs on a thread of its own so that it never blocks the
// runtime's workers; its events reach the handler through a small bounded
// pipe, so a slow caller slows the reading from the service.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/result.hpp"
#include "proxy/transfer_threads.hpp"

namespace kelvara::proxy {

struct UpstreamRequest {
    std::string url;
    std::vector<std::string> headers;  // "Name: value", values already checked
    std::string body;                  // sent with POST
};

struct TransferChannel;

// The answer of the service: its status and content type once the head has
// arrived, then its body piece by piece.
class UpstreamResponse {
public:
    UpstreamResponse(std::shared_ptr<TransferChannel> channel, unsigned status,
                     std::optional<std::string> content_type, std::string first_piece, bool ended);
    ~UpstreamResponse();  // stops the transfer if it is still running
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

private:
    std::shared_ptr<TransferChannel> channel_;
    unsigned status_;
    std::optional<std::string> content_type_;
    std::string first_piece_;  // body bytes that came with the head
    bool body_ended_;          // the head brought the whole body
    bool ended_ = false;
};

class UpstreamClient : public std::enable_shared_from_this<UpstreamClient> {
public:
    // Fails with the HTTP client's description when it cannot be set up.
    static Result<std::shared_ptr<UpstreamClient>> create();
    ~UpstreamClient();

    // Sends a POST; completes when the answer's head has arrived, or fails
    // with the HTTP client's description (not sent, or no answer).
    boost::asio::awaitable<Result<std::unique_ptr<UpstreamResponse>>> post(UpstreamRequest request);

    // Easy handles are reused so that their connections are kept alive.
    void* acquire_handle();
    void release_handle(void* handle);

private:
    UpstreamClient() = default;
    std::mutex mutex_;
    std::vector<void*> idle_;
    std::shared_ptr<TransferThreads> threads_ = std::make_shared<TransferThreads>();
};

}  // namespace kelvara::proxy
