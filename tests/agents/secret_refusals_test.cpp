// A refused agent file must not show the page the secret it holds: the
// user's API key or the gateway token, cut short or damaged in any way, is
// never quoted in the refusal, in any of the formats the agents keep.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "agents/configure.hpp"
#include "support/configure_sandbox.hpp"

namespace kelvara::test {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kModels{"m1"};

// Long and made of runs that no refusal's own wording contains.
constexpr std::string_view kSecret = "zQ7x-Rk2P_w9Vt.M4jB+c8Ly/N3hD";
constexpr std::string_view kPlace = "{S}";

// The first 4-byte piece of the secret that text holds; empty when none.
std::string quoted_piece(const std::string& text) {
    for (std::size_t at = 0; at + 4 <= kSecret.size(); ++at)
        if (text.find(kSecret.substr(at, 4)) != std::string::npos)
            return std::string(kSecret.substr(at, 4));
    return "";
}

// An agent's file holding the secret where {S} stands, in a string or as a
// bare value, and the file's path below the sandbox.
struct SecretFile {
    const char* name;
    const char* agent;
    fs::path (*path)(const ConfigureSandbox&);
    std::string text;
};

// The well-formed text damaged every way a crash, a careless edit or a
// broken disk leaves it: cut short at each byte through the secret and just
// past it, a quote lost or added, and a byte the reader refuses inside the
// secret.
std::vector<std::pair<std::string, std::string>> damaged(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> out;
    const std::size_t at = text.find(kPlace);
    const std::string whole =
        text.substr(0, at) + std::string(kSecret) + text.substr(at + kPlace.size());
    const std::size_t end = at + kSecret.size();
    for (std::size_t cut = at; cut <= end + 1 && cut < whole.size(); ++cut)
        out.emplace_back("cut short after " + std::to_string(cut - at) + " bytes of the secret",
                         whole.substr(0, cut));
    const std::size_t middle = at + kSecret.size() / 2;
    auto with = [&](std::size_t where, std::size_t drop, const std::string& put) {
        return whole.substr(0, where) + put + whole.substr(where + drop);
    };
    out.emplace_back("closing quote lost", with(end, 1, ""));
    out.emplace_back("opening quote lost", with(at - 1, 1, ""));
    out.emplace_back("both quotes lost", with(at - 1, 1, "").erase(end - 1, 1));
    out.emplace_back("a quote inside", with(middle, 0, "\""));
    out.emplace_back("a single quote inside", with(middle, 0, "'"));
    out.emplace_back("a control byte inside", with(middle, 0, "\x01"));
    out.emplace_back("a line break inside", with(middle, 0, "\n"));
    out.emplace_back("a NUL byte inside", with(middle, 0, std::string(1, '\0')));
    out.emplace_back("a byte that is not UTF-8 inside", with(middle, 0, "\xFF"));
    out.emplace_back("an unknown escape inside", with(middle, 0, "\\q"));
    out.emplace_back("a bad unicode escape inside", with(middle, 0, "\\u12"));
    out.emplace_back("the secret again after the end", whole + std::string(kSecret));
    out.emplace_back("the secret as a bare word before it", std::string(kSecret) + "\n" + whole);
    return out;
}

fs::path home_file(const ConfigureSandbox& box, const char* relative) {
    return box.home.path() / relative;
}

TEST(SecretRefusals, NoPieceOfTheSecretInAnyRefusal) {
    const SecretFile files[] = {
        {"Codex auth.json (strict JSON)", "codex",
         [](const ConfigureSandbox& b) { return home_file(b, ".codex/auth.json"); },
         "{\n  \"OPENAI_API_KEY\": \"{S}\",\n  \"auth_mode\": \"apikey\",\n  \"tokens\": "
         "null\n}\n"},
        {"Gemini CLI settings.json holding the gateway token (strict JSON)", "gemini-cli",
         [](const ConfigureSandbox& b) { return home_file(b, ".gemini/settings.json"); },
         "{\"security\": {\"auth\": {\"selectedType\": \"gemini-api-key\"}},\n"
         " \"mcpServers\": {\"local\": {\"headers\": {\"x-goog-api-key\": \"{S}\"}}}}\n"},
        {"Claude Desktop config (strict JSON)", "claude-desktop",
         [](const ConfigureSandbox& b) {
             return b.support() / "Claude/claude_desktop_config.json";
         },
         "{\"deploymentMode\": \"3p\", \"inferenceGatewayApiKey\": \"{S}\"}"},
        {"Claude Code settings (strict JSON, marks skipped)", "claude-code",
         [](const ConfigureSandbox& b) { return home_file(b, ".claude/settings.json"); },
         "\xEF\xBB\xBF{\"env\": {\"ANTHROPIC_AUTH_TOKEN\": \"{S}\"}}"},
        {"Claude Code state file, refused in the success message (strict JSON)", "claude-code",
         [](const ConfigureSandbox& b) { return home_file(b, ".claude.json"); },
         "{\"hasCompletedOnboarding\": false, \"primaryApiKey\": \"{S}\"}"},
        {"OpenClaw openclaw.json (JSON5)", "openclaw",
         [](const ConfigureSandbox& b) { return home_file(b, ".openclaw/openclaw.json"); },
         "// mine\n{\n  models: { providers: { kelvara: { apiKey: '{S}', }, }, },\n}\n"},
        {"OpenClaw openclaw.json, double quotes (JSON5)", "openclaw",
         [](const ConfigureSandbox& b) { return home_file(b, ".openclaw/openclaw.json"); },
         "{\"models\": {\"providers\": {\"kelvara\": {\"apiKey\": \"{S}\"}}}}"},
        {"Grok Build config.toml (TOML)", "grok-build",
         [](const ConfigureSandbox& b) { return home_file(b, ".grok/config.toml"); },
         "[model.kelvara]\nname = \"kelvara\"\napi_key = \"{S}\"\n"},
        {"Kimi Code config.toml, literal string (TOML)", "kimi-code",
         [](const ConfigureSandbox& b) { return home_file(b, ".kimi-code/config.toml"); },
         "[providers.kelvara]\napi_key = '{S}'\n"},
        {"Hermes config.yaml, quoted (YAML)", "hermes",
         [](const ConfigureSandbox& b) { return home_file(b, ".hermes/config.yaml"); },
         "custom_providers:\n- name: kelvara\n  api_key: \"{S}\"\n"},
        {"Hermes config.yaml, plain (YAML)", "hermes",
         [](const ConfigureSandbox& b) { return home_file(b, ".hermes/config.yaml"); },
         "custom_providers:\n- name: kelvara\n  api_key: {S}\n  base: x\n"},
    };
    int refused = 0;
    for (const SecretFile& file : files) {
        for (const auto& [damage, text] : damaged(file.text)) {
            SCOPED_TRACE(std::string(file.name) + ", " + damage);
            ConfigureSandbox box;
            fs::create_directories(box.root.path() / "Applications/Claude.app");
            write_file(file.path(box), text);
            auto result = agents::configure(box.env, file.agent, kModels, kSecret, 15721, kSecret);
            // Claude Code's state file is refused inside the success message.
            const std::string shown = result ? result->message : result.error();
            if (result && shown.find("Onboarding was not updated") == std::string::npos)
                continue;  // some damage still reads, and is then written over
            ++refused;
            EXPECT_EQ(quoted_piece(shown), "") << shown;
            // The refusal still names the file.
            EXPECT_NE(shown.find(file.path(box).string()), std::string::npos) << shown;
            EXPECT_EQ(read_file(file.path(box)), text);
        }
    }
    EXPECT_GT(refused, 180);
}

// The refusal still says where the fault is.
TEST(SecretRefusals, RefusalsKeepTheirPlace) {
    struct Case {
        const char* agent;
        const char* file;
        std::string text;
        std::string error;  // after "{path} is not valid ..."
    };
    const std::string s(kSecret);
    const Case cases[] = {
        {"codex", ".codex/auth.json", "{\"OPENAI_API_KEY\": \"" + s,
         " is not valid JSON; refusing to overwrite it: [json.exception.parse_error.101] parse "
         "error at line 1, column 50: syntax error while parsing value - invalid string: "
         "missing closing quote"},
        {"codex", ".codex/auth.json", "{\"OPENAI_API_KEY\": " + s + "}",
         " is not valid JSON; refusing to overwrite it: [json.exception.parse_error.101] parse "
         "error at line 1, column 20: syntax error while parsing value - invalid literal"},
        {"codex", ".codex/auth.json", "{\n" + s + "\": 1}",
         " is not valid JSON; refusing to overwrite it: [json.exception.parse_error.101] parse "
         "error at line 2, column 1: syntax error while parsing object key - invalid literal; "
         "expected string literal"},
        {"openclaw", ".openclaw/openclaw.json", "{apiKey: " + s + "}",
         " is not valid JSON5; refusing to overwrite it: unexpected word at line 1, column 10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ConfigureSandbox box;
        write_file(box.home.path() / c.file, c.text);
        auto result = agents::configure(box.env, c.agent, kModels, kSecret, 15721, "");
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), (box.home.path() / c.file).string() + c.error);
    }
}

}  // namespace
}  // namespace kelvara::test
