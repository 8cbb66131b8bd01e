#include "lib/startup.hpp"

#include <cstdio>

#include "auth/secrets.hpp"
#include "lib/runtime.hpp"
#include "proxy/gateway.hpp"

namespace kelvara {

void setup_app(const Environment& env) {
    // The start may store a new gateway token, a synced write: it runs on a
    // blocking thread, never on an io thread that serves requests.
    runtime::spawn_blocking([env] { start_gateway_on_launch(env); });
}

void start_gateway_on_launch(const Environment& env) {
    // Only the presence of the key matters; without one (or without a
    // readable credentials file) the gateway stays stopped until the page
    // asks for its status or an agent that needs it is configured.
    if (!secrets::get_secret(env, secrets::API_KEY)) return;

    if (Result<std::uint16_t> started = proxy::start(env); !started) {
        std::string line = "[proxy] startup failed: " + started.error() + "\n";
        std::fputs(line.c_str(), stderr);
    }
}

}  // namespace kelvara
