#include "shell/bridge.hpp"

#include "shell/page_origin.hpp"

namespace kelvara::shell {

Result<BridgeRequest> parse_bridge_message(std::string_view text) {
    const Error invalid = err("invalid bridge message: expected {\"cmd\":name,\"args\":{...}}");
    Json message = Json::parse(text, nullptr, false);
    if (message.is_discarded() || !message.is_object()) return invalid;
    auto cmd = message.find("cmd");
    if (cmd == message.end() || !cmd->is_string()) return invalid;
    BridgeRequest request{cmd->get<std::string>(), Json::object()};
    if (auto args = message.find("args"); args != message.end() && !args->is_null()) {
        if (!args->is_object()) return invalid;
        request.args = std::move(*args);
    }
    return request;
}

void Bridge::handle(std::string_view document_uri, std::string_view message, Resolver reply) {
    if (!is_page_origin(document_uri)) {
        reply({false, "the command bridge only answers the application's own page"});
        return;
    }
    Result<BridgeRequest> request = parse_bridge_message(message);
    if (!request) {
        reply({false, request.error()});
        return;
    }
    // Only an unknown name is echoed back; the arguments never leave here.
    if (!commands_.dispatch(request->cmd, std::move(request->args), reply)) {
        reply({false, not_found_message(request->cmd)});
    }
}

}  // namespace kelvara::shell
