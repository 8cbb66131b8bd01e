#include "proxy/upstream_client.hpp"

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <mutex>
#include <unordered_map>

#include "lib/runtime.hpp"
#include "lib/version.hpp"
#include "proxy/upstream_connection.hpp"

namespace kelvara::proxy {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// A body of known length up to this size is read together with the head, so
// the usual small JSON answer goes to the caller in one write.
constexpr std::uint64_t kHeldBody = 64 * 1024;
// Idle connections kept per origin and io thread, and for how long.
constexpr std::size_t kIdlePerOrigin = 64;
constexpr auto kIdleLifetime = std::chrono::seconds(50);
// While a pool holds idle connections it looks at them this often and closes
// those the service has closed and those idle too long, so that a burst of
// requests leaves no connection open once it is over.
constexpr auto kSweepEvery = std::chrono::seconds(1);

std::atomic<std::size_t> g_transfers{0};

// Counts one transfer until it is handed on or given up.
struct TransferCount {
    bool held = true;
    TransferCount() { ++g_transfers; }
    ~TransferCount() {
        if (held) --g_transfers;
    }
};

bool header_line_ok(const std::string& line) {
    for (char c : line) {
        if (c == '\r' || c == '\n' || c == '\0') return false;
    }
    return true;
}

}  // namespace

// The idle connections of one io thread. Only that thread adds to it and
// sweeps it; another thread whose own pool is empty may take a plain
// connection from it.
struct UpstreamClient::Pool {
    std::mutex mutex;
    std::unordered_map<std::string, std::vector<std::shared_ptr<UpstreamConnection>>> idle;
    std::optional<asio::steady_timer> sweeper;  // on the pool's io thread; set while sweeping

    // Takes out the connections the service closed and those idle too long;
    // the caller closes them. True while others remain.
    bool sweep(std::vector<std::shared_ptr<UpstreamConnection>>& ended) {
        std::lock_guard lock(mutex);
        auto now = Clock::now();
        bool left = false;
        for (auto it = idle.begin(); it != idle.end();) {
            auto& list = it->second;
            std::erase_if(list, [&](std::shared_ptr<UpstreamConnection>& connection) {
                if (now - connection->idle_since < kIdleLifetime && connection->still_open())
                    return false;
                ended.push_back(std::move(connection));
                return true;
            });
            left = left || !list.empty();
            it = list.empty() ? idle.erase(it) : std::next(it);
        }
        return left;
    }

    std::shared_ptr<UpstreamConnection> take(const std::string& origin, bool plain_only) {
        std::lock_guard lock(mutex);
        auto found = idle.find(origin);
        if (found == idle.end() || found->second.empty()) return nullptr;
        if (plain_only && found->second.back()->is_tls()) return nullptr;
        std::shared_ptr<UpstreamConnection> connection = std::move(found->second.back());
        found->second.pop_back();
        return connection;
    }
};

UpstreamResponse::UpstreamResponse(std::shared_ptr<UpstreamClient> client,
                                   std::shared_ptr<UpstreamConnection> connection,
                                   std::string whole_body)
    : client_(std::move(client)),
      connection_(std::move(connection)),
      status_(connection_->status()),
      content_type_(connection_->content_type()) {
    if (connection_->body_done()) {
        whole_ = std::move(whole_body);
        finish();
    }
}

UpstreamResponse::~UpstreamResponse() {
    end();
}

void UpstreamResponse::finish() {
    ended_ = true;
    if (connection_) client_->release(std::move(connection_));
    connection_.reset();
    if (counted_) {
        counted_ = false;
        --g_transfers;
    }
}

void UpstreamResponse::end() {
    ended_ = true;
    if (connection_) connection_->close();
    connection_.reset();
    if (counted_) {
        counted_ = false;
        --g_transfers;
    }
}

void UpstreamResponse::stop() {
    if (connection_) connection_->close();
}

asio::awaitable<Result<std::optional<std::string>>> UpstreamResponse::read_piece() {
    if (whole_) {
        std::string body = std::move(*whole_);
        whole_.reset();
        if (!body.empty()) co_return std::optional<std::string>(std::move(body));
    }
    if (ended_ || !connection_) co_return std::optional<std::string>();
    std::shared_ptr<UpstreamConnection> connection = connection_;
    Result<std::optional<std::string>> piece = co_await connection->read_piece();
    if (!piece) {
        end();
        co_return err(piece.error());
    }
    if (!*piece) finish();
    co_return piece;
}

std::optional<std::string> UpstreamResponse::take_whole_body() {
    if (!whole_) return std::nullopt;
    std::string body = std::move(*whole_);
    whole_.reset();
    return body;
}

std::optional<std::string> UpstreamResponse::take_ready_piece() {
    if (whole_ || ended_ || !connection_) return std::nullopt;
    return connection_->take_buffered_piece();
}

asio::awaitable<Result<std::string>> UpstreamResponse::read_all(std::size_t cap) {
    std::string body;
    for (;;) {
        Result<std::optional<std::string>> piece = co_await read_piece();
        if (!piece) co_return err(piece.error());
        if (!*piece) co_return body;
        if (body.size() + (*piece)->size() > cap) {
            end();
            co_return err("answer larger than " + std::to_string(cap) + " bytes");
        }
        body += **piece;
    }
}

UpstreamClient::UpstreamClient() = default;
UpstreamClient::~UpstreamClient() = default;

Result<std::shared_ptr<UpstreamClient>> UpstreamClient::create() {
    std::shared_ptr<UpstreamClient> client(new UpstreamClient());
    try {
        auto tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
        tls->set_default_verify_paths();
        tls->set_verify_mode(asio::ssl::verify_peer);
        client->tls_ = std::move(tls);
    } catch (const std::exception& e) {
        return err(std::string("TLS set-up failed: ") + e.what());
    }
    for (std::size_t i = 0; i < runtime::io_thread_count(); ++i)
        client->pools_.push_back(std::make_unique<Pool>());
    return client;
}

std::size_t UpstreamClient::running_transfers() {
    return g_transfers.load();
}

std::shared_ptr<UpstreamConnection> UpstreamClient::take_idle(
    const std::string& origin, const boost::asio::any_io_executor& executor) {
    std::optional<std::size_t> thread = runtime::current_io_thread();
    if (!thread || *thread >= pools_.size()) return nullptr;
    // Each connection is asked of the system just before it is used: one the
    // service has closed is never given a request.
    auto usable = [](const std::shared_ptr<UpstreamConnection>& connection) {
        auto idle = Clock::now() - connection->idle_since;
        if (idle < kIdleLifetime && connection->still_open()) return true;
        connection->close();
        return false;
    };
    // This thread's own connections first; then a plain one another thread
    // left idle, moved over (a TLS session stays on its thread).
    while (auto connection = pools_[*thread]->take(origin, false)) {
        if (usable(connection)) return connection;
    }
    for (std::size_t i = 1; i < pools_.size(); ++i) {
        Pool& other = *pools_[(*thread + i) % pools_.size()];
        while (auto connection = other.take(origin, true)) {
            if (!usable(connection)) continue;
            connection->move_to(executor);
            if (connection->still_open()) return connection;
            connection->close();
        }
    }
    return nullptr;
}

void UpstreamClient::release(std::shared_ptr<UpstreamConnection> connection) {
    std::optional<std::size_t> thread = runtime::current_io_thread();
    if (!thread || *thread >= pools_.size() || !connection->reusable()) {
        connection->close();
        return;
    }
    asio::any_io_executor executor = connection->executor();
    connection->park();
    connection->idle_since = Clock::now();
    std::shared_ptr<UpstreamConnection> oldest;
    {
        Pool& pool = *pools_[*thread];
        std::lock_guard lock(pool.mutex);
        auto& idle = pool.idle[connection->origin()];
        idle.push_back(std::move(connection));
        if (idle.size() > kIdlePerOrigin) {
            oldest = std::move(idle.front());
            idle.erase(idle.begin());
        }
    }
    if (oldest) oldest->close();
    schedule_sweep(*thread, executor);
}

void UpstreamClient::schedule_sweep(std::size_t thread, const asio::any_io_executor& executor) {
    Pool& pool = *pools_[thread];
    if (pool.sweeper) return;  // already due
    pool.sweeper.emplace(executor, kSweepEvery);
    pool.sweeper->async_wait(
        [client = weak_from_this(), thread, executor](const boost::system::error_code& ec) {
            auto self = client.lock();
            if (!self || ec) return;
            Pool& pool = *self->pools_[thread];
            pool.sweeper.reset();
            std::vector<std::shared_ptr<UpstreamConnection>> ended;
            bool left = pool.sweep(ended);
            for (auto& connection : ended) connection->close();
            if (left) self->schedule_sweep(thread, executor);
        });
}

Result<std::shared_ptr<const UpstreamEndpoint>> make_endpoint(
    std::string_view url, const std::vector<std::string>& fixed_headers) {
    Result<UpstreamTarget> target = parse_upstream_url(url);
    if (!target) return err(target.error());
    auto endpoint = std::make_shared<UpstreamEndpoint>();
    endpoint->origin = target->origin();
    std::string& head = endpoint->head_start;
    head += "POST ";
    head += target->target;
    head += " HTTP/1.1\r\nHost: ";
    head += target->host_header;
    head += "\r\nUser-Agent: ";
    head += kProxyUserAgent;
    head += "\r\nAccept: */*\r\n";
    for (const std::string& line : fixed_headers) {
        if (!header_line_ok(line)) return err("a request header holds a line break");
        head += line;
        head += "\r\n";
    }
    endpoint->target = std::make_shared<const UpstreamTarget>(std::move(*target));
    return std::shared_ptr<const UpstreamEndpoint>(std::move(endpoint));
}

asio::awaitable<Result<std::unique_ptr<UpstreamResponse>>> UpstreamClient::post(
    UpstreamRequest request) {
    TransferCount count;
    const UpstreamEndpoint& endpoint = *request.endpoint;
    const UpstreamTarget* target = endpoint.target.get();

    std::string head;
    head.reserve(endpoint.head_start.size() + request.headers.size() * 128 + 32);
    head += endpoint.head_start;
    for (const std::string& line : request.headers) {
        if (!header_line_ok(line)) co_return err("a request header holds a line break");
        head += line;
        head += "\r\n";
    }
    head += "Content-Length: ";
    head += std::to_string(request.body.size());
    head += "\r\n\r\n";

    auto executor = co_await asio::this_coro::executor;
    const std::string& origin = endpoint.origin;
    // A request reaches the service at most once. It is sent again, on a new
    // connection, only when writing it to a kept-alive connection failed: the
    // service cannot have read it whole then. Once it is written, a failure
    // or a time-out is the caller's answer, never a second request.
    for (int attempt = 0;; ++attempt) {
        std::shared_ptr<UpstreamConnection> connection =
            attempt == 0 ? take_idle(origin, executor) : nullptr;
        bool reused = connection != nullptr;
        if (!connection) {
            connection = std::make_shared<UpstreamConnection>(executor, *target, *tls_);
            if (Status connected = co_await connection->connect(*target); !connected)
                co_return err(connected.error());
        }
        if (Status sent = co_await connection->send(head, request.body); !sent) {
            connection->close();
            if (reused) continue;
            co_return err(sent.error());
        }
        if (Status got = co_await connection->read_head(); !got) {
            connection->close();
            co_return err(got.error());
        }

        std::string whole;
        auto length = connection->content_length();
        if (!connection->body_done() && length && *length <= kHeldBody) {
            for (;;) {
                Result<std::optional<std::string>> piece = co_await connection->read_piece();
                if (!piece) {
                    connection->close();
                    co_return err(piece.error());
                }
                if (!*piece) break;
                whole += **piece;
            }
        }
        count.held = false;
        co_return std::make_unique<UpstreamResponse>(shared_from_this(), std::move(connection),
                                                     std::move(whole));
    }
}

}  // namespace kelvara::proxy
