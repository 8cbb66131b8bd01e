// Gemini stream translation throughput (run by hand).
//
// A recorded-style 50 MB chat-completions stream of small text deltas is
// served by the fake service and read through the gateway three ways:
// straight from the service, through the Anthropic pass-through (bytes
// untranslated) and through the Gemini stream translation. Prints MB/s of
// upstream SSE and the time to the first body byte for each, and the
// translation alone on one core without any I/O.
//
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVARA_BENCH=ON
//   cmake --build build-bench --target bench_gateway_translation
//   build-bench/bench_gateway_translation [MB]
#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "auth/secrets.hpp"
#include "proxy/gateway.hpp"
#include "proxy/stream_translation.hpp"
#include "support/fake_service.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace kelvara;
using Clock = std::chrono::steady_clock;
namespace asio = boost::asio;
namespace http = boost::beast::http;

// Small text deltas as a chat-completions service sends them, in 16 KiB pieces.
std::vector<std::string> recorded_stream(std::size_t megabytes, std::size_t& total) {
    // Appends one chunk-shaped SSE event per word until the text reaches `megabytes` decimal
    // megabytes (50 gives 50,000,000 bytes), adds the closing usage event and `[DONE]`, and then
    // cuts the whole into 16384-byte pieces with no regard for event boundaries, so a consumer
    // must carry partial events across pieces. `total` receives the exact byte count, which the
    // callers use for every MB/s figure.
    std::string all;
    const char* words[] = {"Hello",  " world", ",",  " the", " quick",
                           " brown", " fox",   "\n", " é",   " 日本"};
    for (std::size_t i = 0; all.size() < megabytes * 1000 * 1000; ++i) {
        Json chunk = {{"id", "chatcmpl-bench"},
                      {"object", "chat.completion.chunk"},
                      {"created", 1767225600},
                      {"model", "gemini-bench"},
                      {"choices",
                       {{{"index", 0},
                         {"delta", {{"content", words[i % 10]}}},
                         {"finish_reason", nullptr}}}}};
        all += "data: " + chunk.dump() + "\n\n";
    }
    all +=
        "data: "
        "{\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"stop\"}],\"usage\":{\"prompt_"
        "tokens\":9,\"completion_tokens\":99}}\n\ndata: [DONE]\n\n";
    total = all.size();
    std::vector<std::string> pieces;
    // The last piece may be shorter: just over 50,000,000 bytes gives about 3052 pieces, each of
    // 16384 bytes but the last.
    for (std::size_t at = 0; at < all.size(); at += 16384) pieces.push_back(all.substr(at, 16384));
    return pieces;
}

// One exchange's timings, all measured from the moment the request is written: `seconds` runs to
// the end of the body, `head_ms` to the parsed head, and `first_byte_ms` to the first body byte
// (zero if the body was empty). `body_bytes` counts the body after chunk decoding.
struct Run {
    double seconds = 0;
    double first_byte_ms = 0;
    double head_ms = 0;
    std::size_t body_bytes = 0;
};

// Opens a fresh loopback connection for every call, and "Connection: close" ends the exchange with
// it. The body is read through a 64 KiB block rather than into memory, so a 50 MB answer costs no
// allocation.
Run read_answer(std::uint16_t port, const std::string& target, const std::string& token,
                const std::string& body = "{}") {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    std::string raw =
        "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
        "\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
    Run run;
    auto started = Clock::now();
    asio::write(socket, asio::buffer(raw));
    boost::beast::flat_buffer buffer;
    http::response_parser<http::buffer_body> parser;
    // Lifts the parser's default body limit, which a 50 MB answer would exceed.
    parser.body_limit(boost::none);
    char block[65536];
    boost::system::error_code ec;
    http::read_header(socket, buffer, parser, ec);
    run.head_ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    bool first = true;
    // Each pass points the buffer body at the whole block again; how much `size` shrank is how
    // many body bytes that read produced.
    while (!ec && !parser.is_done()) {
        parser.get().body().data = block;
        parser.get().body().size = sizeof block;
        http::read_some(socket, buffer, parser, ec);
        // need_buffer only means the block filled up. It is cleared so the loop goes on instead of
        // stopping as if the read had failed.
        if (ec == http::error::need_buffer) ec = {};
        std::size_t got = sizeof block - parser.get().body().size;
        if (got > 0 && first) {
            run.first_byte_ms =
                std::chrono::duration<double, std::milli>(Clock::now() - started).count();
            first = false;
        }
        run.body_bytes += got;
    }
    run.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    return run;
}

// Runs the translation with no sockets. It appends each piece and drains every complete frame
// before the next piece, then counts whatever `finish` flushes. It returns MB/s of input SSE: 50e6
// bytes in 0.5 s gives 100. `frames` is reset on each call, so it holds the last run's count.
double translate_alone(const std::vector<std::string>& pieces, std::size_t total,
                       std::size_t& frames) {
    auto started = Clock::now();
    proxy::GeminiStreamTranslation translation;
    frames = 0;
    for (const auto& piece : pieces) {
        (void)translation.append(piece);
        while (auto next = translation.next_event_frames()) frames += (*next)->size();
    }
    frames += translation.finish()->size();
    double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    return total / 1e6 / seconds;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t megabytes = argc > 1 ? std::stoul(argv[1]) : 50;
    std::size_t total = 0;
    std::vector<std::string> pieces = recorded_stream(megabytes, total);

    std::size_t frames = 0;
    double alone = 0;
    // Keeps the best of three runs, which is the least disturbed by the rest of the machine.
    for (int i = 0; i < 3; ++i) alone = std::max(alone, translate_alone(pieces, total, frames));
    std::printf("stream: %.1f MB of SSE in %zu pieces, %zu frames\n", total / 1e6, pieces.size(),
                frames);
    std::printf("translation alone, one core:        %8.1f MB/s\n", alone);

    // The model "small" asks for the first events alone, to time the first frame.
    const std::vector<std::string> small = {
        pieces.front().substr(0, pieces.front().find("\n\n") + 2)};
    // The same handler serves both upstream paths and streams the single-event `small` list only
    // when the JSON body names the model "small". `is_object` is checked first because the body
    // may not be a JSON object at all.
    auto answer = [&](const test::Request& request) {
        Json body = request.json();
        bool first_only = body.is_object() && body.value("model", "") == "small";
        return test::Reply::stream(first_only ? small : pieces);
    };
    test::FakeService service(false);
    service.on("POST", "/api/v1/chat/completions", answer);
    service.on("POST", "/api/v1/messages", answer);
    test::TempDir home;
    Environment env;
    env.home = home.path();
    env.vars = std::make_shared<EnvVars>();
    env.platform = make_mac_platform();
    env.service_base_url = service.base_url();
    {
        asio::io_context io;
        asio::ip::tcp::acceptor probe(io, {asio::ip::make_address("127.0.0.1"), 0});
        env.gateway_port = probe.local_endpoint().port();
    }
    (void)secrets::set_secret(env, secrets::kApiKey, "sk-bench");
    std::string token = *secrets::ensure_gateway_token(env);
    // Must come after the environment, the key and the token are in place, since the gateway is
    // started from them.
    if (auto started = proxy::start(env); !started) {
        std::fprintf(stderr, "gateway: %s\n", started.error().c_str());
        return 1;
    }

    // `target` asks for the full stream, for throughput; `small_target` asks for one event, for
    // first-frame timing.
    struct Way {
        const char* name;
        std::uint16_t port;
        const char* target;
        const char* small_target;
    } ways[] = {
        {"straight from the service", service.port(), "/api/v1/chat/completions",
         "/api/v1/chat/completions"},
        {"gateway, untranslated pass-through", env.gateway_port, "/v1/messages", "/v1/messages"},
        {"gateway, Gemini translation", env.gateway_port,
         "/v1beta/models/gemini-bench:streamGenerateContent",
         "/v1beta/models/small:streamGenerateContent"},
    };
    for (const Way& way : ways) {
        Run best;
        for (int i = 0; i < 3; ++i) {
            Run run = read_answer(way.port, way.target, token);
            // The fastest of three full reads; `seconds == 0` marks that nothing has been kept
            // yet.
            if (best.seconds == 0 || run.seconds < best.seconds) best = run;
        }
        // The first frame of a one-event stream: median of 200 requests.
        std::vector<double> firsts, heads;
        // With 200 samples, index 100 after sorting is the upper of the two middle values.
        for (int i = 0; i < 200; ++i) {
            Run run = read_answer(way.port, way.small_target, token, R"({"model":"small"})");
            firsts.push_back(run.first_byte_ms);
            heads.push_back(run.head_ms);
        }
        std::sort(firsts.begin(), firsts.end());
        std::sort(heads.begin(), heads.end());
        // The head time is printed above the summary line of the same way.
        std::printf("  head after %.3f ms (median)\n", heads[heads.size() / 2]);
        std::printf(
            "%-36s %7.1f MB/s of upstream SSE (%zu bytes out); first byte after %.3f ms (median)\n",
            way.name, total / 1e6 / best.seconds, best.body_bytes, firsts[firsts.size() / 2]);
    }
    return 0;
}
