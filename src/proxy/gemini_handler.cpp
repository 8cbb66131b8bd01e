// POST /v1beta/models/{model}:{method}: token counts answered locally,
// content generation converted to the service's chat completions.
#include <boost/asio/this_coro.hpp>

#include "proxy/gemini_convert.hpp"
#include "proxy/handlers.hpp"
#include "proxy/json_policy.hpp"
#include "proxy/stream_task.hpp"
#include "proxy/upstream_answers.hpp"

namespace kelvara::proxy {

boost::asio::awaitable<Reply> gemini(const ProxyState& state, const GatewayRequest& request) {
    secrets::SnapshotPtr credentials;
    if (auto refusal = refuse_access(state, request, credentials)) co_return std::move(*refusal);

    std::optional<GeminiAction> action = split_action(request.action);
    if (!action) co_return error_reply(error(400, "invalid Gemini model action"));
    bool stream = action->method == kStreamGenerateContent;
    if (!stream && action->method != kGenerateContent && action->method != kCountTokens) {
        co_return error_reply(error(404, "unsupported Gemini method"));
    }

    Result<Json> body = formats::read_json_value(request.body, kGatewayJson);
    if (!body) co_return error_reply(error(400, "invalid JSON: " + body.error()));

    if (action->method == kCountTokens) {
        co_return json_reply(200, Json{{"totalTokens", count_tokens(*body)}});
    }

    Json chat = gemini_to_openai(*body, action->model);
    chat["stream"] = stream;

    Reply refusal;
    const std::string* key = api_key_or_refusal(credentials, refusal);
    if (!key) co_return refusal;

    Result<UpstreamRequest> upstream =
        service_request(state.chat_endpoint, *key, dump_compact(chat));
    if (!upstream) co_return upstream_request_failed(upstream.error());

    auto sent = co_await state.upstream_client->post(std::move(*upstream));
    if (!sent) co_return upstream_request_failed(sent.error());
    std::unique_ptr<UpstreamResponse> response = std::move(*sent);
    if (!is_success(response->status())) co_return co_await upstream_status_refusal(*response);

    if (stream) {
        Reply reply;
        reply.status = 200;
        reply.content_type = "text/event-stream";
        reply.stream =
            start_gemini_stream(co_await boost::asio::this_coro::executor, std::move(response));
        co_return reply;
    }

    Result<std::string> whole = co_await response->read_all(kUpstreamBodyCap);
    if (!whole) co_return error_reply(error(502, "invalid upstream JSON: " + whole.error()));
    Result<Json> answer = formats::read_json_value(*whole, kGatewayJson);
    if (!answer) co_return error_reply(error(502, "invalid upstream JSON: " + answer.error()));
    co_return json_reply(200, openai_to_gemini(*answer));
}

}  // namespace kelvara::proxy
