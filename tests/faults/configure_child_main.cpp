// The process that the crash runs kill: configures one agent in-process on a
// test home with the Mac platform, no network.
//
//   kelvara-configure-child HOME ROOT AGENT MODEL...
//
// Writes "R" to standard output just before configuring and "D" when the
// call returned; exits 0 on success, 1 with the error on standard error
// otherwise, 2 on a usage error.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "agents/configure.hpp"
#include "faults/agent_home.hpp"
#include "support/test_environment.hpp"

namespace {

void say(char c) {
    // Unbuffered, so that the parent sees it before the work begins.
    (void)!::write(STDOUT_FILENO, &c, 1);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s HOME ROOT AGENT MODEL...\n", argv[0]);
        return 2;
    }
    using namespace kelvara;
    Environment env = test::mac_test_env(argv[1], argv[2]);
    std::vector<std::string> models(argv + 4, argv + argc);
    say('R');
    auto result = agents::configure(env, argv[3], models, test::faults::kApiKey,
                                    agents::kDefaultGatewayPort, test::faults::kGatewayToken);
    say('D');
    if (!result) {
        std::fprintf(stderr, "%s\n", result.error().c_str());
        return 1;
    }
    return 0;
}
