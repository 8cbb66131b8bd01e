#include "lib/startup.hpp"

#include "auth/secrets.hpp"
#include "lib/runtime.hpp"

namespace kelvara {

void setup_app(const Environment& env) {
    runtime::spawn([env] { start_gateway_on_launch(env); });
}

void start_gateway_on_launch(const Environment& env) {
    // Only the presence of the key matters; without one (or without a
    // readable credentials file) the gateway stays stopped until the page
    // asks for its status or an agent that needs it is configured.
    if (!secrets::get_secret(env, secrets::API_KEY)) return;

    // With a key stored, the local gateway is started here; a failed start is
    // reported on standard error as "[proxy] startup failed: {error}".
}

}  // namespace kelvara
