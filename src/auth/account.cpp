/*
 * Talks to the service for the signed-in device. Each public call reads the stored secrets it
 * needs, sends one request through a freshly created ServiceClient, and maps the HTTP status and
 * body to a record or an error text. send_authorised is the shared path for bearer requests.
 * load_account switches to balance_fallback, which queries with the stored API key instead of the
 * device token.
 */
#include "auth/account.hpp"

#include "auth/http_status.hpp"
#include "auth/secrets.hpp"
#include "auth/service_client.hpp"
#include "auth/service_errors.hpp"
#include "auth/strict_json.hpp"

namespace kelvara::auth {
namespace {

// Sends one request with the device token as bearer. The caller has checked
// that a token is stored.
Result<ServiceResponse> send_authorised(const Environment& env, std::string method,
                                        std::string_view path, const std::string& device_token,
                                        std::optional<std::string> json_body,
                                        std::string_view send_failure) {
    // A new client for each request. If creating it fails, that error is returned without the
    // caller's prefix.
    Result<ServiceClient> client = ServiceClient::create();
    if (!client) return err(client.error());
    ServiceRequest request;
    request.method = std::move(method);
    request.url = env.service_base_url + std::string(path);
    request.bearer = device_token;
    request.json_body = std::move(json_body);
    Result<ServiceResponse> response = client->send(request);
    // Only a transport failure is prefixed here. An HTTP error status still comes back as a
    // successful Result for the caller to judge.
    if (!response) return err(std::string(send_failure) + response.error());
    return response;
}

Result<AccountInfo> balance_fallback(const Environment& env) {
    std::optional<std::string> api_key = secrets::get_secret(env, secrets::kApiKey);
    if (!api_key) return err("no API key is available for balance lookup");
    Result<ServiceClient> client = ServiceClient::create();
    if (!client) return err(client.error());

    // Sends the API key itself with offset 0. The e-mail comes from the stored device e-mail, or
    // "" when none is stored, and the currency is always "USD".
    OrderedJson body{{"key", *api_key}, {"offset", 0}};
    ServiceRequest request;
    request.method = "POST";
    request.url = env.service_base_url + "/api/key-query";
    request.json_body = dump_compact(body);
    Result<ServiceResponse> response = client->send(request);
    if (!response) return err("balance fallback request failed: " + response.error());
    if (!response->success())
        return err("could not load account balance: HTTP " + status_text(response->status));

    // With LastWins, a repeated key takes its last value. The balance must be a JSON number, so
    // {"balance":"5"} is rejected as missing.
    Result<Json> value = read_json_value(response->body, DuplicateKeys::LastWins);
    if (!value) return err("invalid balance response: " + value.error());
    if (!value->is_object()) return err("balance response is missing balance");
    auto balance = value->find("balance");
    if (balance == value->end() || !balance->is_number())
        return err("balance response is missing balance");

    return AccountInfo{secrets::get_secret(env, secrets::kDeviceEmail).value_or(""),
                       balance->get<double>(), "USD"};
}

}  // namespace

SessionInfo session_info(const Environment& env) {
    std::optional<std::string> token = secrets::get_secret(env, secrets::kDeviceToken);
    if (!token) return SessionInfo::signed_out();
    std::optional<std::string> email = secrets::get_secret(env, secrets::kDeviceEmail);
    if (!email) return SessionInfo::signed_out();
    Result<ServiceClient> client = ServiceClient::create();
    // Every local failure (no token, no e-mail, no client) answers signed out. A failed request
    // does not.
    if (!client) return SessionInfo::signed_out();

    ServiceRequest request;
    request.url = env.service_base_url + "/api/desktop/devices";
    request.bearer = *token;
    request.keep_body = false;
    Result<ServiceResponse> response = client->send(request);
    // Only 401 or 403 clear the secrets and sign out. A transport error or any other status keeps
    // the session, reported with the stored e-mail.
    if (response && (response->status == 401 || response->status == 403)) {
        secrets::clear_all(env);
        return SessionInfo::signed_out();
    }
    return SessionInfo{true, std::move(email)};
}

Result<KeyInfo> ensure_key(const Environment& env) {
    std::optional<std::string> token = secrets::get_secret(env, secrets::kDeviceToken);
    if (!token) return err(std::string(kNotSignedIn));
    Result<ServiceResponse> response =
        send_authorised(env, "POST", "/api/desktop/keys/ensure", *token, std::string("{}"),
                        "key provisioning request failed: ");
    if (!response) return err(response.error());

    if (!response->success()) {
        // Prefers the service's own error text from the body, falling back to "HTTP <status>".
        // Only a 401 here clears the stored secrets.
        std::string message =
            service_error_text(response->body).value_or("HTTP " + status_text(response->status));
        if (response->status == 401) secrets::clear_all(env);
        return err("could not provision API key: " + message);
    }
    Result<EnsureResponse> ensured = read_ensure_response(response->body);
    if (!ensured) return err("invalid key response: " + ensured.error());
    // The full key is stored. Only its masked form, type, creation value and spend limit go back
    // to the caller.
    if (Status stored = secrets::set_secret(env, secrets::kApiKey, ensured->key); !stored)
        return err(stored.error());
    return KeyInfo{std::move(ensured->key_masked), std::move(ensured->key_type), ensured->created,
                   std::move(ensured->spend_limit)};
}

Result<std::vector<CatalogModel>> load_catalog(const Environment& env) {
    std::optional<std::string> token = secrets::get_secret(env, secrets::kDeviceToken);
    if (!token) return err(std::string(kNotSignedIn));
    Result<ServiceResponse> response = send_authorised(env, "GET", "/api/desktop/catalog", *token,
                                                       std::nullopt, "catalog request failed: ");
    if (!response) return err(response.error());
    if (!response->success())
        return err("could not load model catalog: HTTP " + status_text(response->status));
    Result<CatalogResponse> catalog = read_catalog_response(response->body);
    if (!catalog) return err("invalid catalog response: " + catalog.error());
    return std::move(catalog->models);
}

Result<AccountInfo> load_account(const Environment& env) {
    std::optional<std::string> token = secrets::get_secret(env, secrets::kDeviceToken);
    if (!token) return err(std::string(kNotSignedIn));
    Result<ServiceResponse> response = send_authorised(env, "GET", "/api/desktop/account", *token,
                                                       std::nullopt, "account request failed: ");
    if (!response) return err(response.error());
    // Checked before success(): these two statuses mean the endpoint is absent, and the balance
    // query is used instead.
    if (response->status == 404 || response->status == 405) return balance_fallback(env);
    if (!response->success())
        return err("could not load account balance: HTTP " + status_text(response->status));
    Result<AccountResponse> account = read_account_response(response->body);
    if (!account) return err("invalid account response: " + account.error());
    return AccountInfo{std::move(account->email), account->balance_usd,
                       std::move(account->currency)};
}

}  // namespace kelvara::auth
