#include "auth/login.hpp"

#include "auth/callback_listener.hpp"
#include "auth/login_device_name.hpp"
#include "auth/login_exchange.hpp"
#include "auth/login_form.hpp"
#include "auth/pkce.hpp"
#include "auth/random.hpp"
#include "auth/secrets.hpp"
#include "platform/opener.hpp"

namespace kelvara::login {
namespace {

constexpr std::size_t kStateBytes = 24;
constexpr std::size_t kVerifierBytes = 32;

// The URL must be absolute, with an http(s) scheme and a host.
Status check_absolute_url(const std::string& url) {
    auto scheme_end = url.find("://");
    if (scheme_end == std::string::npos) return err("relative URL without a base");
    std::string scheme = url.substr(0, scheme_end);
    if (scheme != "http" && scheme != "https") return err("unsupported scheme " + scheme);
    if (host_of_url(url).empty()) return err("empty host");
    return {};
}

}  // namespace

Result<std::string> authorize_url(const std::string& service_base_url,
                                  const std::string& redirect_uri, const std::string& state,
                                  const std::string& code_challenge,
                                  const std::string& device_name) {
    std::string url = service_base_url + "/desktop/authorize";
    if (Status valid = check_absolute_url(url); !valid)
        return err("invalid authorize URL: " + valid.error());
    return url + "?" +
           form_serialize({{"redirect_uri", redirect_uri},
                           {"state", state},
                           {"code_challenge", code_challenge},
                           {"client_id", std::string(kClientId)},
                           {"device_name", device_name}});
}

Result<auth::SessionInfo> start_login(const Environment& env, const LoginTimings& timings) {
    auto listener = CallbackListener::bind();
    if (!listener) return err(listener.error());
    auto port = listener->port();
    if (!port) return err(port.error());

    auto state = secrets::random_b64(kStateBytes);
    if (!state) return err(state.error());
    auto verifier = secrets::random_b64(kVerifierBytes);
    if (!verifier) return err(verifier.error());
    std::string redirect_uri = "http://127.0.0.1:" + std::to_string(*port) + "/callback";

    auto url = authorize_url(env.service_base_url, redirect_uri, *state, challenge(*verifier),
                             device_name());
    if (!url) return err(url.error());
    if (Status opened = open_with_default_app(env, *url, timings.opener_grace); !opened)
        return err("could not open the browser: " + opened.error());

    CallbackTimings wait{std::chrono::steady_clock::now() + timings.wait, timings.read};
    auto code = listener->callback_code(*state, wait);
    listener->close();
    if (!code) return err(code.error());

    auto exchanged = exchange_code(env, *code, *verifier, redirect_uri);
    if (!exchanged) return err(exchanged.error());

    if (Status stored = secrets::replace_session(env, exchanged->token, exchanged->user.email);
        !stored)
        return err(stored.error());
    return auth::SessionInfo{true, exchanged->user.email};
}

}  // namespace kelvara::login
