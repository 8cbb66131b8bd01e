#include "lib/startup.hpp"

#include "lib/runtime.hpp"

namespace kelvara {

void setup_app(const Environment& env) {
    runtime::spawn([env] { start_gateway_on_launch(env); });
}

void start_gateway_on_launch(const Environment& env) {
    (void)env;
}

}  // namespace kelvara
