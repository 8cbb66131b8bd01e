#include "auth/desktop_requests.hpp"

#include "auth/account.hpp"
#include "auth/path_segment.hpp"
#include "auth/secrets.hpp"
#include "auth/service_client.hpp"
#include "auth/service_errors.hpp"
#include "auth/strict_json.hpp"

namespace kelvara::auth {
namespace {

// Sends the request; the answer whatever its status, or the error text when
// there is none.
Result<ServiceResponse> exchange(const Environment& env, std::string_view method,
                                 std::string_view path, const std::optional<Json>& body) {
    std::optional<std::string> token = secrets::get_secret(env, secrets::kDeviceToken);
    if (!token) return err(std::string(kNotSignedIn));
    Result<ServiceClient> client = ServiceClient::create();
    if (!client) return err(client.error());

    ServiceRequest request;
    request.method = std::string(method);
    request.url = env.service_base_url + std::string(path);
    request.bearer = std::move(*token);
    if (body) request.json_body = dump_compact(*body);
    Result<ServiceResponse> response = client->send(request);
    if (!response) return err("request failed: " + response.error());
    return response;
}

// The service's own error text, else "HTTP {code}" with the bare code.
std::string failure_message(const ServiceResponse& response) {
    return service_error_text(response.body).value_or("HTTP " + std::to_string(response.status));
}

}  // namespace

Result<Json> desktop_json(const Environment& env, std::string_view method, std::string_view path,
                          const std::optional<Json>& body) {
    Result<ServiceResponse> response = exchange(env, method, path, body);
    if (!response) return err(response.error());
    if (!response->success()) return err(failure_message(*response));
    Result<Json> value = read_json_value(response->body, DuplicateKeys::LastWins);
    if (!value) return err("invalid response: " + value.error());
    return value;
}

Status change_password(const Environment& env, const std::string& old_password,
                       const std::string& new_password) {
    Json body{{"newPassword", new_password}, {"oldPassword", old_password}};
    Result<ServiceResponse> response = exchange(env, "POST", "/api/desktop/change-password", body);
    if (!response) return err(response.error());
    if (!response->success()) return err(failure_message(*response));
    // The password has changed once the service answers 2xx, whatever the
    // body says: the old session must not stay in place.
    secrets::clear_all(env);
    return {};
}

Result<Json> studio_models(const Environment& env) {
    return desktop_json(env, "GET", "/api/desktop/studio/models", std::nullopt);
}

Result<Json> studio_tasks(const Environment& env) {
    return desktop_json(env, "GET", "/api/desktop/studio/tasks", std::nullopt);
}

Result<Json> studio_submit(const Environment& env, const Json& body) {
    return desktop_json(env, "POST", "/api/desktop/studio/tasks", body);
}

Result<Json> studio_task(const Environment& env, std::string_view id) {
    return desktop_json(env, "GET", "/api/desktop/studio/tasks/" + encode_path_segment(id),
                        std::nullopt);
}

}  // namespace kelvara::auth
