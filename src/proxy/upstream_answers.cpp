#include "proxy/upstream_answers.hpp"

namespace kelvara::proxy {

Reply upstream_request_failed(const std::string& error) {
    return error_reply(proxy::error(502, "upstream request failed: " + error));
}

boost::asio::awaitable<Reply> upstream_status_refusal(UpstreamResponse& response) {
    Result<std::string> drained = co_await response.read_all(kUpstreamBodyCap);
    (void)drained;
    unsigned status = response.status();
    // A 1xx that reached here (101, or one not passed over as interim) is no
    // answer the caller could read.
    unsigned answer_status = (status >= 200 && status <= 999) ? status : 502;
    co_return error_reply(
        proxy::error(answer_status, "upstream returned HTTP " + std::to_string(status)));
}

}  // namespace kelvara::proxy
