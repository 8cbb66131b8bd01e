// The sign-in's last request: the code the browser brought back, with the
// proof key's verifier, traded for a device token at the service.
#pragma once

#include <string>

#include "auth/records.hpp"
#include "lib/result.hpp"
#include "platform/environment.hpp"

namespace kelvara::login {

// POSTs the exchange request (no authorisation) and reads the answer, or
// gives "exchange request failed: {error}", "authorization failed: {message}"
// or "invalid exchange response: {error}".
Result<auth::ExchangeResponse> exchange_code(const Environment& env, const std::string& code,
                                             const std::string& verifier,
                                             const std::string& redirect_uri);

}  // namespace kelvara::login
