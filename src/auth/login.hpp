// Browser sign-in: a one-use loopback listener, the service's authorization
// page opened in the default browser with a PKCE S256 proof key, the code the
// browser brings back traded for a device token, and the new session stored.
#pragma once

#include <chrono>
#include <string>

#include "auth/records.hpp"
#include "lib/result.hpp"
#include "platform/environment.hpp"

namespace kelvara::login {

inline constexpr std::string_view kClientId = "zavo-desktop";

struct LoginTimings {
    std::chrono::milliseconds wait{std::chrono::seconds(180)};  // for the browser to return
    std::chrono::milliseconds read{std::chrono::seconds(5)};    // each read of a request head
    std::chrono::milliseconds opener_grace{std::chrono::seconds(3)};
};

// The authorization URL: the service's "/desktop/authorize" with exactly
// redirect_uri, state, code_challenge, client_id and device_name, in that
// order, form-encoded; "invalid authorize URL: {error}" when the base URL is
// not an absolute http(s) URL.
Result<std::string> authorize_url(const std::string& service_base_url,
                                  const std::string& redirect_uri, const std::string& state,
                                  const std::string& code_challenge,
                                  const std::string& device_name);

// Signs in through the browser and answers the new session. Nothing is
// stored unless the exchange succeeds; then the new device token and e-mail
// replace the whole session in one write, API key and gateway token removed.
Result<auth::SessionInfo> start_login(const Environment& env, const LoginTimings& timings = {});

}  // namespace kelvara::login
