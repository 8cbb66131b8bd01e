// libFuzzer target: the gateway's request handling end to end. The input is
// what a client sends on one connection; the real session serves it over a
// socket pair, on the runtime's io threads, in front of an in-process stub of
// the service. Every answer must be well-formed HTTP/1.1 and carry the status
// the gateway's rules give the request it answers (worked out here on their
// own from the same bytes), no answer may be 2xx without the gateway token,
// the caller's credentials never go on to the service (it is sent the API key,
// or the device token for the catalog), the converted Gemini request is a
// chat request, and each input is served within a few seconds. A
// Transfer-Encoding other than exactly one chunked coding is answered 501,
// malformed framing (a bad or conflicting length, a bad chunk) 400, and the
// connection closed; a caller the access check refuses gets that one answer,
// on its head, and the connection closes. Fields of a chunked trailer never
// count for the access check, and
// neither does a credential header sent with blanks after its value or
// continued on another line. Answers to HEAD carry no body. Each input is also
// sent a second time cut at points of its own, each piece read on its own:
// every answer lets its caller in or not as in the first run.
//
// dictionary: http.dict
// source: proxy/server.cpp
// source: proxy/connection_table.cpp
// source: proxy/raw_head.cpp
// source: proxy/routes.cpp
// source: proxy/access.cpp
// source: proxy/anthropic.cpp
// source: proxy/gemini_handler.cpp
// source: proxy/gemini_convert.cpp
// source: proxy/model_list_handlers.cpp
// source: proxy/model_lists.cpp
// source: proxy/proxy_state.cpp
// source: proxy/error_answer.cpp
// source: formats/strict_json.cpp
// source: proxy/chunk_reader.cpp
// source: proxy/sse_cutter.cpp
// source: proxy/stream_task.cpp
// source: proxy/stream_translation.cpp
// source: proxy/upstream_answers.cpp
// source: proxy/upstream_client.cpp
// source: proxy/upstream_connection.cpp
// source: auth/account.cpp
// source: auth/http_status.cpp
// source: auth/random.cpp
// source: auth/records.cpp
// source: auth/secrets.cpp
// source: auth/service_client.cpp
// source: auth/service_errors.cpp
// source: backup/atomic_write.cpp
// source: backup/data_dir.cpp
// source: backup/private_file.cpp
// source: backup/temp_files.cpp
// source: lib/blocking_threads.cpp
// source: lib/close_on_exec_socket.cpp
// source: platform/environment.cpp
// source: lib/file_io.cpp
// source: lib/os_error.cpp
// source: lib/response_head.cpp
// source: lib/runtime.cpp
// source: lib/utf8.cpp
// source: platform/env_vars.cpp
// source: platform/linux_platform.cpp
// link: CURL::libcurl
// link: OpenSSL::SSL
// link: OpenSSL::Crypto
// The function-type check cannot be compiled into coroutines by this clang.
// compile-option: -fno-sanitize=function
#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "auth/secrets.hpp"
#include "lib/runtime.hpp"
#include "lib/utf8.hpp"
#include "platform/platform.hpp"
#include "proxy/server.hpp"
#include "proxy/upstream_client.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using kelvara::Json;

constexpr std::uint16_t kPort = 15721;
constexpr std::string_view kToken = "zvg_fuzz-gateway-token-0123456789";
constexpr std::string_view kApiKey = "fuzz-api-key";
constexpr std::string_view kDeviceToken = "fuzz-device-token";
constexpr std::uint64_t kBodyLimit = std::uint64_t{32} << 20;
constexpr std::uint32_t kHeaderLimit = 64 * 1024;
constexpr auto kInputDeadline = std::chrono::seconds(10);
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "gateway_request_fuzz: %s\n", what);
    std::abort();
}

// ---- The service stub -------------------------------------------------------

std::string catalog_body() {
    Json models = Json::array();
    for (auto [id, protocols] :
         {std::pair{"gemini-2.5-pro", Json{"gemini", "openai"}},
          std::pair{"claude-sonnet-4", Json{"anthropic"}}, std::pair{"gpt-5", Json{"openai"}}}) {
        models.push_back({{"id", id},
                          {"name", id},
                          {"billing", "usage"},
                          {"protocols", protocols},
                          {"recommended", false},
                          {"inputPricePerMillion", 1.25},
                          {"outputPricePerMillion", 10},
                          {"cachedInputPricePerMillion", 0.3},
                          {"cacheWriteInputPricePerMillion", 0}});
    }
    return Json{{"models", models}}.dump();
}

http::response<http::string_body> stub_answer(const http::request<http::string_body>& request) {
    http::response<http::string_body> answer;
    answer.version(11);
    answer.keep_alive(request.keep_alive());
    // The caller's credentials stay with the gateway: the service sees the
    // API key alone (a caller may still copy the token into a header value
    // that is passed on, such as anthropic-version).
    if (request.count(http::field::authorization) != 1 || request.count("x-goog-api-key") != 0)
        fail("the caller's credentials went on to the service");
    auto auth = request.find(http::field::authorization);
    if (request.target() == "/api/desktop/catalog") {
        if (auth->value() != "Bearer " + std::string(kDeviceToken))
            fail("the catalog was not asked for with the device token");
        answer.result(200);
        answer.set(http::field::content_type, "application/json");
        answer.body() = catalog_body();
        answer.prepare_payload();
        return answer;
    }
    if (auth->value() != "Bearer " + std::string(kApiKey))
        fail("the service was not sent the API key");
    // A marker in the caller's body makes the service refuse, for the
    // gateway's answer to a failing service.
    bool refuse = request.body().find("status-503") != std::string::npos;
    if (refuse) {
        answer.result(503);
        answer.set(http::field::content_type, "application/json");
        answer.body() = R"({"error":"busy"})";
    } else if (request.target() == "/api/v1/messages") {
        answer.result(200);
        answer.set(http::field::content_type, "text/event-stream");
        answer.body() =
            "event: message_start\ndata: {\"type\":\"message_start\"}\n\n"
            "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";
    } else if (request.target() == "/api/v1/chat/completions") {
        Json chat = Json::parse(request.body(), nullptr, false);
        if (chat.is_discarded() || !chat.is_object()) fail("the chat request is not a JSON object");
        if (!chat.contains("messages") || !chat["messages"].is_array())
            fail("the chat request has no messages array");
        if (!chat.contains("model") || !chat["model"].is_string())
            fail("the chat request has no model");
        if (!chat.contains("stream") || !chat["stream"].is_boolean())
            fail("the chat request has no stream flag");
        answer.result(200);
        if (chat["stream"].get<bool>()) {
            answer.set(http::field::content_type, "text/event-stream");
            answer.body() =
                "data: {\"choices\":[{\"delta\":{\"content\":\"Hel\"}}]}\n\n"
                "data: {\"choices\":[{\"delta\":{\"content\":\"lo\"},\"finish_reason\":\"stop\"}],"
                "\"usage\":{\"prompt_tokens\":3,\"completion_tokens\":2}}\n\n"
                "data: [DONE]\n\n";
        } else {
            answer.set(http::field::content_type, "application/json");
            answer.body() =
                R"({"choices":[{"message":{"role":"assistant","content":"Hello"},)"
                R"("finish_reason":"stop"}],"usage":{"prompt_tokens":3,"completion_tokens":1}})";
        }
    } else {
        answer.result(404);
        answer.set(http::field::content_type, "application/json");
        answer.body() = "{}";
    }
    answer.prepare_payload();
    return answer;
}

asio::awaitable<void> stub_connection(tcp::socket socket) {
    beast::flat_buffer buffer;
    for (;;) {
        http::request_parser<http::string_body> parser;
        parser.body_limit(boost::none);
        auto [read_error, n] = co_await http::async_read(socket, buffer, parser, kTuple);
        if (read_error) co_return;
        http::request<http::string_body> request = parser.release();
        http::response<http::string_body> answer = stub_answer(request);
        auto [write_error, written] = co_await http::async_write(socket, answer, kTuple);
        if (write_error || !request.keep_alive()) co_return;
    }
}

asio::awaitable<void> stub_service(tcp::acceptor listener) {
    for (;;) {
        auto [ec, socket] = co_await listener.async_accept(kTuple);
        if (ec) fail("the service stub stopped accepting");
        auto executor = socket.get_executor();
        asio::co_spawn(executor, stub_connection(std::move(socket)), asio::detached);
    }
}

// ---- The gateway under test --------------------------------------------------

std::shared_ptr<const kelvara::proxy::ProxyState> make_gateway() {
    tcp::acceptor listener(kelvara::runtime::io(),
                           tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
    std::uint16_t stub_port = listener.local_endpoint().port();
    asio::co_spawn(kelvara::runtime::io(), stub_service(std::move(listener)), asio::detached);

    static char home_template[] = "/tmp/gateway-request-fuzz-XXXXXX";
    if (!::mkdtemp(home_template)) fail("no temporary home");
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(home_template, ignored);
    });
    kelvara::Environment env;
    env.home = home_template;
    env.vars = std::make_shared<kelvara::EnvVars>();
    env.platform = kelvara::make_linux_platform(env.home / ".local" / "share");
    env.service_base_url = "http://127.0.0.1:" + std::to_string(stub_port);
    env.service_host = "127.0.0.1";
    env.gateway_port = kPort;
    if (!kelvara::secrets::set_secret(env, kelvara::secrets::kGatewayToken, std::string(kToken)) ||
        !kelvara::secrets::set_secret(env, kelvara::secrets::kApiKey, std::string(kApiKey)) ||
        !kelvara::secrets::set_secret(env, kelvara::secrets::kDeviceToken,
                                      std::string(kDeviceToken))) {
        fail("the secrets could not be stored");
    }
    auto client = kelvara::proxy::UpstreamClient::create();
    if (!client) fail("no upstream client");
    return std::make_shared<const kelvara::proxy::ProxyState>(
        kelvara::proxy::ProxyState{std::move(*client), env, kPort});
}

// ---- What the gateway's rules say about the requests -------------------------

// What the answer to one request must be: that status exactly, or (a request
// that passed the access check) any status its handler may give.
struct Expected {
    unsigned status = 0;  // 0: the handler's
    bool last = false;    // the connection closes after this answer
    bool head = false;    // the request was HEAD: the answer has no body
};

struct RouteRule {
    http::verb method;
    std::string_view path;
    bool segment;  // the last segment is the {action}
};

constexpr RouteRule kRouteRules[] = {
    {http::verb::post, "/claude-desktop", false},
    {http::verb::post, "/claude-desktop/v1/messages", false},
    {http::verb::get, "/claude-desktop/v1/models", false},
    {http::verb::post, "/v1/messages", false},
    {http::verb::get, "/v1/models", false},
    {http::verb::get, "/v1beta/models", false},
    {http::verb::get, "/v1beta/models/", true},
    {http::verb::post, "/v1beta/models/", true},
};

bool segment_decodes(std::string_view raw) {
    std::string out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '%') {
            out += raw[i];
            continue;
        }
        if (i + 2 >= raw.size() || !std::isxdigit(static_cast<unsigned char>(raw[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(raw[i + 2]))) {
            return false;
        }
        out += static_cast<char>(std::stoi(std::string(raw.substr(i + 1, 2)), nullptr, 16));
        i += 2;
    }
    return kelvara::is_valid_utf8(out);
}

// 0 when the route is served with this method, else 400, 404 or 405.
unsigned route_status(http::verb method, std::string_view target) {
    std::string_view path = target.substr(0, target.find('?'));
    bool other_method = false;
    for (const RouteRule& rule : kRouteRules) {
        bool matches = rule.segment
                           ? path.size() > rule.path.size() && path.starts_with(rule.path) &&
                                 path.substr(rule.path.size()).find('/') == std::string_view::npos
                           : path == rule.path;
        if (!matches) continue;
        if (rule.method != method) {
            other_method = true;
            continue;
        }
        if (rule.segment && !segment_decodes(path.substr(rule.path.size()))) return 400;
        return 0;
    }
    return other_method ? 405 : 404;
}

bool visible(std::string_view value) {
    for (char c : value) {
        auto b = static_cast<unsigned char>(c);
        if (!((b >= 0x20 && b <= 0x7E) || b == '\t')) return false;
    }
    return true;
}

std::optional<std::string> first(const http::fields& headers, std::string_view name) {
    auto it = headers.find(name);
    if (it == headers.end()) return std::nullopt;
    return std::string(it->value());
}

// 0 when the caller may pass, else 401 or 403.
unsigned access_status(const http::fields& headers) {
    if (first(headers, "origin")) return 403;
    auto host = first(headers, "host");
    if (!host || !visible(*host)) return 401;
    std::string lower;
    for (char c : *host) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    bool host_ok = false;
    for (std::string_view name : {"127.0.0.1", "localhost", "[::1]"}) {
        if (lower == name || lower == std::string(name) + ":" + std::to_string(kPort))
            host_ok = true;
    }
    if (!host_ok) return 401;
    std::string bearer_token = std::string(kToken);
    auto auth = first(headers, "authorization");
    if (auth && visible(*auth) &&
        (*auth == "Bearer " + bearer_token || *auth == "bearer " + bearer_token)) {
        return 0;
    }
    auto key = first(headers, "x-goog-api-key");
    if (key && visible(*key) && *key == kToken) return 0;
    return 401;
}

// What a head's framing fields say, read from its raw lines (the parser
// stops at a framing field it refuses, so its fields cannot tell).
struct Framing {
    bool transfer_encoding = false;
    int codings = 0;  // named by all Transfer-Encoding fields together
    int chunked = 0;
    bool content_length = false;
    // None, or exactly one coding, chunked.
    bool known() const { return !transfer_encoding || (codings == 1 && chunked == 1); }
};

Framing framing_of(std::string_view raw_head) {
    Framing framing;
    bool in_transfer_encoding = false;
    auto count = [&framing](std::string_view value) {
        std::size_t start = 0;
        while (start <= value.size()) {
            std::size_t comma = value.find(',', start);
            if (comma == std::string_view::npos) comma = value.size();
            std::string coding(value.substr(start, comma - start));
            coding.erase(0, coding.find_first_not_of(" \t"));
            coding.erase(coding.find_last_not_of(" \t") + 1);
            if (!coding.empty()) {
                ++framing.codings;
                if (beast::iequals(coding, "chunked")) ++framing.chunked;
            }
            start = comma + 1;
        }
    };
    std::size_t at = raw_head.find("\r\n");
    while (at != std::string_view::npos) {
        std::size_t next = raw_head.find("\r\n", at + 2);
        std::string_view line = raw_head.substr(
            at + 2, next == std::string_view::npos ? std::string_view::npos : next - at - 2);
        at = next;
        if (line.empty()) break;
        if (line.front() == ' ' || line.front() == '\t') {
            if (in_transfer_encoding) count(line);
            continue;
        }
        in_transfer_encoding = false;
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view name = line.substr(0, colon);
        if (beast::iequals(name, "transfer-encoding")) {
            framing.transfer_encoding = in_transfer_encoding = true;
            count(line.substr(colon + 1));
        } else if (beast::iequals(name, "content-length")) {
            framing.content_length = true;
        }
    }
    return framing;
}

// The status for a head whose framing fields the parser refused: a
// Transfer-Encoding given twice or beside a length, or a length that is
// malformed or given twice with different values.
unsigned framing_field_status(const Framing& framing) {
    if (!framing.known()) return 501;
    return 400;
}

// The head's fields as the access check must see them: a credential header
// whose first occurrence came with blanks after its value (which the parser
// drops) cannot carry the token, so it is left out.
http::fields checked_fields(std::string_view raw_head, const http::fields& parsed) {
    http::fields fields = parsed;
    std::size_t line_end = raw_head.find("\r\n");
    bool seen[2] = {false, false};
    while (line_end != std::string_view::npos) {
        std::size_t next = raw_head.find("\r\n", line_end + 2);
        std::string_view line =
            raw_head.substr(line_end + 2, next == std::string_view::npos ? std::string_view::npos
                                                                         : next - line_end - 2);
        line_end = next;
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view name = line.substr(0, colon);
        int which = beast::iequals(name, "authorization")    ? 0
                    : beast::iequals(name, "x-goog-api-key") ? 1
                                                             : -1;
        if (which < 0 || seen[which]) continue;
        seen[which] = true;
        std::string_view value = line.substr(colon + 1);
        bool blank_after = !value.empty() && (value.back() == ' ' || value.back() == '\t');
        bool all_blank = value.find_first_not_of(" \t") == std::string_view::npos;
        std::size_t after = next == std::string_view::npos ? raw_head.size() : next + 2;
        bool continued =
            after < raw_head.size() && (raw_head[after] == ' ' || raw_head[after] == '\t');
        if ((blank_after && !all_blank) || continued) fields.erase(name);
    }
    return fields;
}

// Reads the requests the way the session does and lists the answers due.
std::vector<Expected> expected_answers(std::string_view input) {
    std::vector<Expected> answers;
    for (;;) {
        http::request_parser<http::string_body> parser;
        parser.header_limit(kHeaderLimit);
        parser.body_limit(boost::none);
        // A head goes to the parser only once its end is in (or as much as
        // a head may be): one that never ends gets no answer.
        if (input.find("\r\n\r\n") == std::string_view::npos && input.size() < kHeaderLimit)
            return answers;
        beast::error_code ec;
        std::string_view from_head = input;
        std::size_t used = parser.put(asio::buffer(input.data(), input.size()), ec);
        std::string_view raw_head = input.substr(0, used);
        input.remove_prefix(used);
        bool head_request = parser.get().method() == http::verb::head;
        if (ec == http::error::header_limit) {
            answers.push_back({431, true, head_request});
            return answers;
        }
        if (ec == http::error::bad_transfer_encoding || ec == http::error::bad_content_length ||
            ec == http::error::multiple_content_length) {
            answers.push_back({framing_field_status(framing_of(from_head)), true, head_request});
            return answers;
        }
        if (ec || !parser.is_header_done()) return answers;  // closed without an answer
        const auto& head = parser.get();
        bool keep_alive = head.keep_alive();
        if (head.version() != 11) {
            answers.push_back({505, true, head_request});
            return answers;
        }
        // Exactly one coding, chunked, or none: any other is not implemented.
        Framing framing = framing_of(raw_head);
        if (!framing.known() || (framing.transfer_encoding && !parser.chunked())) {
            answers.push_back({501, true, head_request});
            return answers;
        }
        // Only the head's own fields can let a caller in: never a trailer's.
        http::fields head_fields = checked_fields(raw_head, head);
        std::string_view target(head.target().data(), head.target().size());
        if (unsigned status = route_status(head.method(), target)) {
            bool keep = keep_alive && parser.is_done();
            answers.push_back({status, !keep, head_request});
            if (!keep) return answers;
            continue;
        }
        if (auto length = parser.content_length(); length && *length > kBodyLimit) {
            answers.push_back({413, true});
            return answers;
        }
        // A caller the access check refuses is answered on its head, and its
        // connection closes; its body is never read.
        if (unsigned refused = access_status(head_fields)) {
            answers.push_back({refused, true});
            return answers;
        }
        parser.body_limit(kBodyLimit);
        parser.eager(true);
        while (!parser.is_done()) {
            used = parser.put(asio::buffer(input.data(), input.size()), ec);
            input.remove_prefix(used);
            if (ec == http::error::need_more && !input.empty() && used > 0) continue;
            if (ec == http::error::body_limit) {
                answers.push_back({413, true});
                return answers;
            }
            if (ec == http::error::bad_chunk || ec == http::error::bad_chunk_extension) {
                answers.push_back({400, true});
                return answers;
            }
            if (ec || (used == 0 && !parser.is_done())) return answers;  // cut off
        }
        answers.push_back({0, !keep_alive});
        if (!keep_alive) return answers;
    }
}

// ---- What came back ------------------------------------------------------------

struct Answer {
    unsigned status = 0;
    bool chunked = false;
    bool complete = false;
};

void check_whole_answer(const http::response<http::string_body>& message) {
    if (message.find(http::field::content_type) == message.end()) fail("an answer has no type");
    if (message.result_int() < 400 || message.chunked()) return;
    Json body = Json::parse(message.body(), nullptr, false);
    if (body.is_discarded() || !body.is_object() || !body.contains("error") ||
        !body["error"].is_object() || !body["error"].contains("message") ||
        !body["error"]["message"].is_string()) {
        fail("an error answer is not {\"error\":{\"message\":text}}");
    }
}

std::vector<Answer> read_answers(std::string_view output, const std::vector<Expected>& expected) {
    std::vector<Answer> answers;
    while (!output.empty()) {
        http::response_parser<http::string_body> parser;
        parser.body_limit(boost::none);
        parser.eager(true);
        parser.skip(answers.size() < expected.size() && expected[answers.size()].head);
        beast::error_code ec;
        std::size_t used = 0;
        do {
            used = parser.put(asio::buffer(output.data(), output.size()), ec);
            output.remove_prefix(used);
        } while (ec == http::error::need_more && used > 0 && !output.empty());
        if (ec && ec != http::error::need_more) fail("an answer is not well-formed HTTP/1.1");
        if (!parser.is_header_done()) fail("an answer's head was cut off");
        const auto& message = parser.get();
        if (message.version() != 11) fail("an answer is not HTTP/1.1");
        if (message.result_int() == 100) {
            if (!parser.is_done()) fail("an interim answer was cut off");
            continue;
        }
        Answer answer{message.result_int(), message.chunked(), parser.is_done()};
        if (!answer.complete && !answer.chunked) fail("a whole answer was cut off");
        if (answer.complete) check_whole_answer(message);
        answers.push_back(answer);
        if (!answer.complete) break;
    }
    if (!output.empty()) fail("bytes after a cut-off answer");
    return answers;
}

void check_answers(const std::vector<Expected>& expected, const std::vector<Answer>& answers) {
    if (answers.size() > expected.size()) fail("more answers than requests");
    for (std::size_t i = 0; i < answers.size(); ++i) {
        const Answer& answer = answers[i];
        if (expected[i].status != 0) {
            if (answer.status != expected[i].status) {
                std::fprintf(stderr, "answer %zu: status %u, expected %u\n", i, answer.status,
                             expected[i].status);
                fail("an answer's status breaks the gateway's rules");
            }
        } else if (answer.status < 200 || answer.status > 599 || answer.status == 500 ||
                   answer.status == 401 || answer.status == 403 || answer.status == 405 ||
                   answer.status == 413) {
            std::fprintf(stderr, "answer %zu: status %u from a handler\n", i, answer.status);
            fail("a handler's status is out of place");
        }
        if (answer.status >= 200 && answer.status <= 299 && expected[i].status != 0)
            fail("a 2xx answer without the gateway token");
        if (answer.chunked && answer.status >= 400) fail("an error answer was streamed");
        if (!answer.complete && i + 1 != answers.size()) fail("a cut-off answer is not the last");
    }
    // A streamed answer may end the connection early: its caller was seen
    // to hang up (it only stopped sending) while the answer went out.
    if (answers.size() < expected.size() && (answers.empty() || !answers.back().chunked)) {
        std::fprintf(stderr, "%zu answers, expected %zu\n", answers.size(), expected.size());
        fail("a request went unanswered");
    }
}

// ---- One connection --------------------------------------------------------------

// Sends the input, then stops sending, and reads everything until the gateway
// closes the connection.
// Waits (briefly) until the gateway has read every byte sent on `fd`.
void wait_until_read(int fd) {
    for (int i = 0; i < 50; ++i) {
        int unread = 0;
        if (::ioctl(fd, SIOCOUTQ, &unread) != 0 || unread == 0) return;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

// `cuts`: offsets into the input (ascending) where a piece ends; each piece
// is read by the gateway before the next is sent.
std::string exchange(int fd, std::string_view input, std::chrono::steady_clock::time_point deadline,
                     std::vector<std::size_t> cuts = {}) {
    std::string output;
    std::size_t offset = 0;
    bool sending = true;
    if (input.empty()) {
        ::shutdown(fd, SHUT_WR);
        sending = false;
    }
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) fail("the gateway did not finish serving the connection in time");
        pollfd p{fd, static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) < 0) continue;
        if (sending && (p.revents & (POLLOUT | POLLERR | POLLHUP))) {
            while (!cuts.empty() && cuts.front() <= offset) cuts.erase(cuts.begin());
            std::size_t piece = cuts.empty() ? input.size() : cuts.front() - offset;
            ssize_t n = ::send(fd, input.data(), piece, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                input.remove_prefix(static_cast<std::size_t>(n));
                offset += static_cast<std::size_t>(n);
                if (!cuts.empty() && offset == cuts.front()) wait_until_read(fd);
            }
            if ((n < 0 && errno != EAGAIN && errno != EINTR) || input.empty()) {
                ::shutdown(fd, SHUT_WR);
                sending = false;
            }
        }
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            char block[16384];
            ssize_t n = ::recv(fd, block, sizeof block, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return output;
            if (n > 0) output.append(block, static_cast<std::size_t>(n));
        }
    }
}

// Serves one connection that sends `input`, cut at `cuts`; what came back.
std::string serve_once(const std::shared_ptr<const kelvara::proxy::ProxyState>& state,
                       std::string_view input, const std::vector<std::size_t>& cuts) {
    auto deadline = std::chrono::steady_clock::now() + kInputDeadline;

    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) fail("no socket pair");
    auto& io = kelvara::runtime::next_io();
    tcp::socket socket(io);
    boost::system::error_code ec;
    socket.assign(tcp::v4(), fds[0], ec);
    if (ec) fail("the socket could not be adopted");
    std::promise<void> served;
    std::future<void> served_future = served.get_future();
    asio::co_spawn(io, kelvara::proxy::serve_connection(std::move(socket), state),
                   [&served](std::exception_ptr thrown) {
                       if (thrown) fail("the session ended with an exception");
                       served.set_value();
                   });

    std::string output = exchange(fds[1], input, deadline, cuts);
    if (served_future.wait_until(deadline) != std::future_status::ready)
        fail("the session did not end after the connection closed");
    ::close(fds[1]);
    return output;
}

bool refused(unsigned status) {
    return status == 401 || status == 403;
}

// Up to four cut points of the input's own, mostly within its first head.
std::vector<std::size_t> cuts_for(std::string_view input) {
    std::uint64_t seed = 1469598103934665603ull;
    for (char c : input) seed = (seed ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    std::size_t head_end = input.find("\r\n\r\n");
    std::size_t span = head_end == std::string_view::npos ? input.size() : head_end + 4;
    std::vector<std::size_t> cuts;
    if (input.size() < 2) return cuts;
    for (int i = 0; i < 4; ++i) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        std::size_t within = (seed >> 33) % 4 == 0 ? input.size() : std::max<std::size_t>(span, 2);
        cuts.push_back(1 + (seed >> 17) % (within - 1));
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    return cuts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto state = make_gateway();
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string output = serve_once(state, input, {});

    std::vector<Expected> expected = expected_answers(input);
    std::vector<Answer> answers = read_answers(output, expected);
    if (std::getenv("GATEWAY_FUZZ_TRACE")) {
        // For looking into an input: the statuses due (0: the handler's; !:
        // the connection closes) and those that came (c: streamed, cut: cut off).
        for (const Expected& e : expected)
            std::fprintf(stderr, "due %u%s ", e.status, e.last ? "!" : "");
        for (const Answer& a : answers)
            std::fprintf(stderr, "got %u%s%s ", a.status, a.chunked ? "c" : "",
                         a.complete ? "" : " cut");
        std::fprintf(stderr, "\n");
    }
    check_answers(expected, answers);

    // The same bytes in pieces: the same answers as to who is let in.
    std::vector<std::size_t> cuts = cuts_for(input);
    std::string cut_output = serve_once(state, input, cuts);
    std::vector<Answer> cut_answers = read_answers(cut_output, expected);
    if (std::getenv("GATEWAY_FUZZ_TRACE")) {
        for (std::size_t cut : cuts) std::fprintf(stderr, "cut %zu ", cut);
        for (const Answer& a : cut_answers) std::fprintf(stderr, "got %u ", a.status);
        std::fprintf(stderr, "\n");
    }
    // A head that never ends may be refused for a bad field as soon as the
    // parser meets it in one piece, but never in pieces (once it has waited
    // for more, the parser reads on only when the head is whole): then the
    // pieces get fewer answers. Those they get must agree.
    if (cut_answers.size() == answers.size()) check_answers(expected, cut_answers);
    if (cut_answers.size() > answers.size()) fail("more answers to the head in pieces");
    for (std::size_t i = 0; i < std::min(answers.size(), cut_answers.size()); ++i) {
        if (refused(answers[i].status) != refused(cut_answers[i].status)) {
            std::fprintf(stderr, "answer %zu: status %u in one piece, %u in pieces\n", i,
                         answers[i].status, cut_answers[i].status);
            fail("a head cut into pieces was judged otherwise");
        }
    }
    return 0;
}
