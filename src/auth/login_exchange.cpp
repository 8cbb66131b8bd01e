#include "auth/login_exchange.hpp"

#include "auth/http_status.hpp"
#include "auth/login.hpp"
#include "auth/login_device_name.hpp"
#include "auth/service_client.hpp"
#include "auth/service_errors.hpp"
#include "lib/json.hpp"

namespace kelvara::login {

Result<auth::ExchangeResponse> exchange_code(const Environment& env, const std::string& code,
                                             const std::string& verifier,
                                             const std::string& redirect_uri) {
    auto client = auth::ServiceClient::create();
    if (!client) return err(client.error());

    OrderedJson body;
    body["clientId"] = std::string(kClientId);
    body["code"] = code;
    body["codeVerifier"] = verifier;
    body["deviceName"] = device_name();
    body["redirectUri"] = redirect_uri;

    auth::ServiceRequest request;
    request.method = "POST";
    request.url = env.service_base_url + "/api/desktop/exchange";
    request.json_body = dump_compact(body);
    auto response = client->send(request);
    if (!response) return err("exchange request failed: " + response.error());

    if (!response->success()) {
        std::string message = auth::service_error_text(response->body)
                                  .value_or("HTTP " + auth::status_text(response->status));
        return err("authorization failed: " + message);
    }
    auto exchanged = auth::read_exchange_response(response->body);
    if (!exchanged) return err("invalid exchange response: " + exchanged.error());
    return exchanged;
}

}  // namespace kelvara::login
