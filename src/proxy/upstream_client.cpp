#include "proxy/upstream_client.hpp"

#include <curl/curl.h>

#include <mutex>
#include <variant>

#include "lib/runtime.hpp"
#include "lib/version.hpp"
#include "proxy/pipe.hpp"

namespace kelvara::proxy {
namespace {

constexpr long kConnectTimeoutMs = 15'000;
constexpr long kReadTimeoutSeconds = 300;
constexpr std::size_t kIdleHandles = 64;
constexpr std::size_t kPipeCapacity = 4;
constexpr long kReadBufferSize = 64 * 1024;
// A body of known length up to this size travels with the head, saving the
// hand-offs of separate events for the usual small JSON answer.
constexpr std::size_t kHeldBody = 64 * 1024;

struct Head {
    unsigned status = 0;
    std::optional<std::string> content_type;
    std::string first_piece;  // body bytes that arrived with the head
    bool ended = false;       // ... and they are the whole body
};
struct Piece {
    std::string bytes;
};
struct End {};
struct Failure {
    std::string message;
};
using TransferEvent = std::variant<Head, Piece, End, Failure>;

std::string trim_header_value(std::string_view value) {
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r' || value.back() == ' ' ||
                              value.back() == '\t')) {
        value.remove_suffix(1);
    }
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    return std::string(value);
}

bool iequals_prefix(std::string_view line, std::string_view prefix) {
    if (line.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char a = line[i], b = prefix[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

}  // namespace

struct TransferChannel {
    explicit TransferChannel(const boost::asio::any_io_executor& executor)
        : pipe(executor, kPipeCapacity) {}
    Pipe<TransferEvent> pipe;
};

namespace {

// One transfer, run by its own thread from start to end.
class Transfer {
public:
    Transfer(std::shared_ptr<UpstreamClient> client, std::shared_ptr<TransferChannel> channel,
             UpstreamRequest request)
        : client_(std::move(client)), channel_(std::move(channel)), request_(std::move(request)) {}

    void run() {
        CURL* easy = static_cast<CURL*>(client_->acquire_handle());
        if (!easy) {
            channel_->pipe.send_blocking(Failure{"could not create an HTTP transfer"});
            return;
        }
        curl_slist* headers = nullptr;
        for (const std::string& header : request_.headers)
            headers = curl_slist_append(headers, header.c_str());
        // No "Expect: 100-continue" round trip before large bodies.
        headers = curl_slist_append(headers, "Expect:");

        char error_buffer[CURL_ERROR_SIZE] = {0};
        curl_easy_setopt(easy, CURLOPT_URL, request_.url.c_str());
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_USERAGENT, std::string(PROXY_USER_AGENT).c_str());
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
        curl_easy_setopt(easy, CURLOPT_TIMEOUT, 0L);
        // The read time-out: give up when no byte arrives for 300 seconds.
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, kReadTimeoutSeconds);
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer);
        // Larger reads mean fewer hand-offs to the runtime for fast streams.
        curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReadBufferSize);
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request_.body.data());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request_.body.size()));
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
        easy_ = easy;

        CURLcode code = curl_easy_perform(easy);
        curl_slist_free_all(headers);
        if (code == CURLE_OK) {
            if (!head_sent_) {
                send_head(true);
            } else if (!stopped_ && !ended_) {
                channel_->pipe.send_blocking(End{});
            }
        } else if (!stopped_) {
            std::string message = error_buffer[0] ? error_buffer : curl_easy_strerror(code);
            channel_->pipe.send_blocking(Failure{std::move(message)});
        }
        client_->release_handle(easy);
    }

private:
    static size_t on_header(char* data, size_t size, size_t count, void* self_ptr) {
        auto* self = static_cast<Transfer*>(self_ptr);
        std::string_view line(data, size * count);
        if (line.starts_with("HTTP/")) {
            self->content_type_.reset();  // a new header block (after a 1xx answer)
        } else if (iequals_prefix(line, "content-type:")) {
            if (!self->content_type_) self->content_type_ = trim_header_value(line.substr(13));
        } else if (line == "\r\n" || line == "\n") {
            long status = 0;
            curl_easy_getinfo(self->easy_, CURLINFO_RESPONSE_CODE, &status);
            if (status < 200) return size * count;  // an interim answer
            curl_off_t length = -1;
            curl_easy_getinfo(self->easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
            self->expected_ = length;
            // A stream of unknown length: the head goes at once.
            if (length < 0 && !self->send_head(false)) return 0;
        }
        return size * count;
    }

    static size_t on_body(char* data, size_t size, size_t count, void* self_ptr) {
        auto* self = static_cast<Transfer*>(self_ptr);
        std::size_t n = size * count;
        if (!self->head_sent_) {
            self->held_.append(data, n);
            bool whole = self->expected_ >= 0 &&
                         self->held_.size() >= static_cast<std::size_t>(self->expected_);
            if (whole || self->held_.size() > kHeldBody) {
                if (!self->send_head(whole)) return 0;
            }
            return n;
        }
        if (self->stopped_ || !self->channel_->pipe.send_blocking(Piece{std::string(data, n)})) {
            self->stopped_ = true;
            return 0;  // the caller is gone: abort the transfer
        }
        return n;
    }

    // Sends the head with the body bytes held so far; `ended`: they are the
    // whole body.
    bool send_head(bool ended) {
        if (head_sent_) return !stopped_;
        head_sent_ = true;
        ended_ = ended;
        long status = 0;
        curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
        Head head{static_cast<unsigned>(status), content_type_, std::move(held_), ended};
        if (!channel_->pipe.send_blocking(std::move(head))) stopped_ = true;
        return !stopped_;
    }

    std::shared_ptr<UpstreamClient> client_;
    std::shared_ptr<TransferChannel> channel_;
    UpstreamRequest request_;
    CURL* easy_ = nullptr;
    std::optional<std::string> content_type_;
    curl_off_t expected_ = -1;  // the body's length, when the head gave one
    std::string held_;          // body bytes waiting to go with the head
    bool head_sent_ = false;
    bool ended_ = false;
    bool stopped_ = false;
};

}  // namespace

UpstreamResponse::UpstreamResponse(std::shared_ptr<TransferChannel> channel, unsigned status,
                                   std::optional<std::string> content_type, std::string first_piece,
                                   bool ended)
    : channel_(std::move(channel)),
      status_(status),
      content_type_(std::move(content_type)),
      first_piece_(std::move(first_piece)),
      body_ended_(ended) {}

UpstreamResponse::~UpstreamResponse() {
    channel_->pipe.abandon();
}

boost::asio::awaitable<Result<std::optional<std::string>>> UpstreamResponse::read_piece() {
    if (!first_piece_.empty()) {
        std::string piece = std::move(first_piece_);
        first_piece_.clear();
        co_return std::optional<std::string>(std::move(piece));
    }
    if (ended_ || body_ended_) co_return std::optional<std::string>();
    std::optional<TransferEvent> event = co_await channel_->pipe.receive();
    if (!event) co_return err("the transfer was cancelled");
    if (auto* piece = std::get_if<Piece>(&*event))
        co_return std::optional<std::string>(std::move(piece->bytes));
    ended_ = true;
    if (auto* failure = std::get_if<Failure>(&*event)) co_return err(std::move(failure->message));
    co_return std::optional<std::string>();
}

std::optional<std::string> UpstreamResponse::take_whole_body() {
    if (!body_ended_ || ended_) return std::nullopt;
    ended_ = true;
    return std::move(first_piece_);
}

boost::asio::awaitable<Result<std::string>> UpstreamResponse::read_all(std::size_t cap) {
    std::string body;
    for (;;) {
        Result<std::optional<std::string>> piece = co_await read_piece();
        if (!piece) co_return err(piece.error());
        if (!*piece) co_return body;
        if (body.size() + (*piece)->size() > cap) {
            co_return err("answer larger than " + std::to_string(cap) + " bytes");
        }
        body += **piece;
    }
}

Result<std::shared_ptr<UpstreamClient>> UpstreamClient::create() {
    static CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (global != CURLE_OK) return err(curl_easy_strerror(global));
    CURL* probe = curl_easy_init();
    if (!probe) return err("could not create an HTTP handle");
    std::shared_ptr<UpstreamClient> client(new UpstreamClient());
    client->idle_.push_back(probe);
    return client;
}

UpstreamClient::~UpstreamClient() {
    for (void* handle : idle_) curl_easy_cleanup(static_cast<CURL*>(handle));
}

void* UpstreamClient::acquire_handle() {
    {
        std::lock_guard lock(mutex_);
        if (!idle_.empty()) {
            void* handle = idle_.back();
            idle_.pop_back();
            return handle;
        }
    }
    return curl_easy_init();
}

void UpstreamClient::release_handle(void* handle) {
    // Reset keeps the handle's live connections for the next transfer.
    curl_easy_reset(static_cast<CURL*>(handle));
    std::lock_guard lock(mutex_);
    if (idle_.size() < kIdleHandles) {
        idle_.push_back(handle);
        return;
    }
    curl_easy_cleanup(static_cast<CURL*>(handle));
}

boost::asio::awaitable<Result<std::unique_ptr<UpstreamResponse>>> UpstreamClient::post(
    UpstreamRequest request) {
    auto channel = std::make_shared<TransferChannel>(runtime::io().get_executor());
    // Until a response owns the channel, leaving this coroutine stops the transfer.
    struct AbandonUnlessKept {
        std::shared_ptr<TransferChannel> channel;
        bool kept = false;
        ~AbandonUnlessKept() {
            if (!kept) channel->pipe.abandon();
        }
    } guard{channel};
    try {
        auto transfer = std::make_shared<Transfer>(shared_from_this(), channel, std::move(request));
        threads_->run([transfer] { transfer->run(); });
    } catch (const std::exception& e) {
        co_return err(std::string("could not start the transfer: ") + e.what());
    }
    std::optional<TransferEvent> first = co_await channel->pipe.receive();
    if (!first) co_return err("the transfer was cancelled");
    if (auto* failure = std::get_if<Failure>(&*first)) co_return err(std::move(failure->message));
    if (auto* head = std::get_if<Head>(&*first)) {
        guard.kept = true;
        co_return std::make_unique<UpstreamResponse>(channel, head->status,
                                                     std::move(head->content_type),
                                                     std::move(head->first_piece), head->ended);
    }
    co_return err("the service closed the connection without an answer");
}

}  // namespace kelvara::proxy
