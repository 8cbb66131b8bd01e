#include "proxy/stream_task.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "proxy/stream_translation.hpp"

namespace kelvara::proxy {
namespace {

namespace asio = boost::asio;

// The caller's answer body: frames in order; frames already waiting are
// written together so that many small frames cost one write.
class FrameBody : public BodySource {
public:
    FrameBody(std::shared_ptr<FramePipe> pipe, std::weak_ptr<UpstreamResponse> upstream)
        : pipe_(std::move(pipe)), upstream_(std::move(upstream)) {}
    ~FrameBody() override { stop(); }

    // The task's next send fails, and a read from the service it is waiting
    // for ends at once.
    void stop() override {
        pipe_->abandon();
        if (auto upstream = upstream_.lock()) upstream->stop();
    }

    asio::awaitable<Result<std::optional<std::string>>> next() override {
        if (ended_) co_return std::optional<std::string>();
        std::optional<std::optional<std::string>> entry = co_await pipe_->receive();
        if (!entry || !*entry) {
            ended_ = true;
            co_return std::optional<std::string>();
        }
        std::string bytes = std::move(**entry);
        take_waiting(bytes);
        co_return std::optional<std::string>(std::move(bytes));
    }

    // Frames the task has sent already (it runs up to its first wait when it
    // is started), so they can go out with the answer's head.
    std::optional<std::string> take_ready() override {
        if (ended_) return std::nullopt;
        std::string bytes;
        take_waiting(bytes);
        if (bytes.empty()) return std::nullopt;
        return bytes;
    }

private:
    void take_waiting(std::string& bytes) {
        for (std::size_t n = 0; n < kFrameCapacity; ++n) {
            auto more = pipe_->try_receive();
            if (!more) break;
            if (!*more) {
                ended_ = true;
                break;
            }
            bytes += **more;
        }
    }

    std::shared_ptr<FramePipe> pipe_;
    std::weak_ptr<UpstreamResponse> upstream_;
    bool ended_ = false;
};

asio::awaitable<void> translate(UpstreamResponse& upstream, FramePipe& pipe) {
    GeminiStreamTranslation translation;
    for (;;) {
        // Read from the service only when no complete event is buffered. The
        // frames of the events that one read completed travel as one entry.
        std::string batch;
        while (auto next = translation.next_event_frames()) {
            if (!*next) {
                batch += error_frame(next->error());
                co_await pipe.send(std::move(batch));
                co_return;
            }
            for (const std::string& f : **next) batch += f;
        }
        if (!batch.empty() && !co_await pipe.send(std::move(batch))) co_return;

        // Bytes that came with the answer's head are taken at once.
        // (No co_await inside a conditional expression: the compiler mishandles it.)
        Result<std::optional<std::string>> piece = upstream.take_ready_piece();
        if (!*piece) piece = co_await upstream.read_piece();
        if (!piece) {
            co_await pipe.send(error_frame(piece.error()));
            co_return;
        }
        if (!*piece) break;
        if (Status taken = translation.append(**piece); !taken) {
            co_await pipe.send(error_frame(taken.error()));
            co_return;
        }
    }
    Result<std::vector<std::string>> closing = translation.finish();
    if (!closing) {
        co_await pipe.send(error_frame(closing.error()));
        co_return;
    }
    std::string batch;
    for (const std::string& f : *closing) batch += f;
    co_await pipe.send(std::move(batch));
}

asio::awaitable<void> stream_gemini_response(std::shared_ptr<UpstreamResponse> upstream,
                                             std::shared_ptr<FramePipe> pipe) {
    std::optional<std::string> failure;
    try {
        co_await translate(*upstream, *pipe);
    } catch (const std::exception& e) {
        failure = e.what();
    }
    if (failure) co_await pipe->send(error_frame(*failure));
    // Dropping the service's answer first stops a transfer still running.
    upstream.reset();
    co_await pipe->send(std::nullopt);
}

}  // namespace

std::unique_ptr<BodySource> start_gemini_stream(const asio::any_io_executor& executor,
                                                std::unique_ptr<UpstreamResponse> upstream) {
    auto pipe = std::make_shared<FramePipe>(executor, kFrameCapacity);
    std::shared_ptr<UpstreamResponse> shared(std::move(upstream));
    std::weak_ptr<UpstreamResponse> watched = shared;
    asio::co_spawn(executor, stream_gemini_response(std::move(shared), pipe), asio::detached);
    return std::make_unique<FrameBody>(pipe, std::move(watched));
}

}  // namespace kelvara::proxy
