// The Anthropic pass-through: the caller's body goes to the service's
// messages endpoint with the API key, and the answer streams back unchanged.
#include <boost/beast/http/field.hpp>

#include "proxy/access.hpp"
#include "proxy/handlers.hpp"
#include "proxy/upstream_answers.hpp"

namespace kelvara::proxy {
namespace {

// Feeds the caller's answer from the service's body as it arrives.
class UpstreamBody : public BodySource {
public:
    explicit UpstreamBody(std::unique_ptr<UpstreamResponse> response)
        : response_(std::move(response)) {}
    boost::asio::awaitable<Result<std::optional<std::string>>> next() override {
        co_return co_await response_->read_piece();
    }
    std::optional<std::string> take_whole() override { return response_->take_whole_body(); }
    std::optional<std::string> take_ready() override { return response_->take_ready_piece(); }
    void stop() override { response_->stop(); }

private:
    std::unique_ptr<UpstreamResponse> response_;
};

// The first value of a header if it is visible ASCII, as "Name: value".
void pass_on(const boost::beast::http::fields& headers, std::string_view name,
             std::vector<std::string>& out) {
    auto it = headers.find(name);
    if (it == headers.end()) return;
    std::string_view value(it->value().data(), it->value().size());
    if (!is_visible_ascii(value)) return;
    out.push_back(std::string(name) + ": " + std::string(value));
}

}  // namespace

boost::asio::awaitable<Reply> anthropic(const ProxyState& state, const GatewayRequest& request) {
    secrets::SnapshotPtr credentials;
    if (auto refusal = refuse_access(state, request, credentials)) co_return std::move(*refusal);
    Reply refusal;
    const std::string* key = api_key_or_refusal(credentials, refusal);
    if (!key) co_return refusal;

    Result<UpstreamRequest> upstream =
        service_request(state.messages_endpoint, *key, std::move(request.body));
    if (!upstream) co_return upstream_request_failed(upstream.error());
    pass_on(request.headers, "anthropic-version", upstream->headers);
    pass_on(request.headers, "anthropic-beta", upstream->headers);

    auto sent = co_await state.upstream_client->post(std::move(*upstream));
    if (!sent) co_return upstream_request_failed(sent.error());
    std::unique_ptr<UpstreamResponse> response = std::move(*sent);
    if (!is_success(response->status())) co_return co_await upstream_status_refusal(*response);

    Reply reply;
    reply.status = response->status();
    const auto& content_type = response->content_type();
    reply.content_type =
        content_type && is_visible_ascii(*content_type) ? *content_type : "text/event-stream";
    reply.stream = std::make_unique<UpstreamBody>(std::move(response));
    co_return reply;
}

}  // namespace kelvara::proxy
