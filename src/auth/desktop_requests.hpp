// The password change and the studio calls: authorised requests whose JSON
// bodies and answers the core passes through without a record of its own.
//
// Bodies and answers are written compactly with object keys in ascending
// order at every level. A failed answer gives the service's own "error" text,
// else "HTTP {code}". Only a successful password change clears secrets.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lib/json.hpp"
#include "lib/result.hpp"
#include "platform/environment.hpp"

namespace kelvara::auth {

// One authorised request to the service. No body: nothing is sent and no
// content type; a body (a null value included) is sent as JSON.
Result<Json> desktop_json(const Environment& env, std::string_view method, std::string_view path,
                          const std::optional<Json>& body);

// Changes the password; on success signs the user out (all four secrets).
Status change_password(const Environment& env, const std::string& old_password,
                       const std::string& new_password);

Result<Json> studio_models(const Environment& env);
Result<Json> studio_tasks(const Environment& env);
Result<Json> studio_submit(const Environment& env, const Json& body);
// The id is sent as one path segment, percent-encoded.
Result<Json> studio_task(const Environment& env, std::string_view id);

}  // namespace kelvara::auth
