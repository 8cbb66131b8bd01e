// A signed-in (or signed-out) user over a temporary HOME, talking to an
// in-process fake service.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "auth/secrets.hpp"
#include "platform/environment.hpp"
#include "support/fake_service.hpp"
#include "support/temp_dir.hpp"

namespace kelvara::test {

class ServiceTest : public ::testing::Test {
protected:
    ServiceTest() {
        env.home = home.path();
        env.vars = std::make_shared<EnvVars>();
        env.platform = make_mac_platform(home.path() / "root");
        env.service_base_url = service.base_url();
        env.service_host = host_of_url(env.service_base_url);
    }

    // Stores the four secrets of a signed-in user with a provisioned key.
    void sign_in() {
        ASSERT_TRUE(secrets::set_secret(env, secrets::kDeviceToken, "dt-1"));
        ASSERT_TRUE(secrets::set_secret(env, secrets::kDeviceEmail, "ann@example.com"));
        ASSERT_TRUE(secrets::set_secret(env, secrets::kApiKey, "sk-1"));
        ASSERT_TRUE(secrets::set_secret(env, secrets::kGatewayToken, "zvg_1"));
    }

    // Which of the four secrets are stored, as "device-token,device-email,...".
    std::string stored() const {
        std::string out;
        for (auto name : {secrets::kDeviceToken, secrets::kDeviceEmail, secrets::kApiKey,
                          secrets::kGatewayToken}) {
            if (!secrets::get_secret(env, name)) continue;
            if (!out.empty()) out += ",";
            out += std::string(name);
        }
        return out;
    }

    static constexpr const char* kAll = "device-token,device-email,api-key,gateway-token";

    TempDir home;
    FakeService service;
    Environment env;
};

}  // namespace kelvara::test
