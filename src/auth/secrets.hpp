// The credential store: named secrets in credentials.json in the data
// directory, every read-modify-write serialised on SECRETS_LOCK.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lib/environment.hpp"
#include "lib/result.hpp"

namespace kelvara::secrets {

inline constexpr std::string_view DEVICE_TOKEN = "device-token";
inline constexpr std::string_view DEVICE_EMAIL = "device-email";
inline constexpr std::string_view API_KEY = "api-key";
inline constexpr std::string_view GATEWAY_TOKEN = "gateway-token";

// The stored value, or none (also when the file cannot be read).
std::optional<std::string> get_secret(const Environment& env, std::string_view name);

// Stores one value, keeping every other name in the file.
Status set_secret(const Environment& env, std::string_view name, const std::string& value);

// Removes one name; writes only when it was present; failures are ignored.
void clear_secret(const Environment& env, std::string_view name);

// The stored gateway token, created and stored first when there is none.
Result<std::string> ensure_gateway_token(const Environment& env);

// Clears the four secrets above.
void clear_all(const Environment& env);

// A new sign-in: stores the device token and e-mail and removes the API key
// and gateway token, under one lock and in one atomic write.
Status replace_session(const Environment& env, const std::string& device_token,
                       const std::string& email);

}  // namespace kelvara::secrets
