// The packaged context: identity and window as defined, the policy with the
// service host and the module script's hash, and assets that decompress to
// exactly the files of the page build.
#include "context/app_context.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <regex>

#include "lib/version.hpp"
#include "shell/page_scheme.hpp"
#include "support/temp_dir.hpp"

namespace kelvara {
namespace {

namespace fs = std::filesystem;

// The UI source folder, set at build time. It holds the icons and the dist page build.
const fs::path kUiDir = KELVARA_UI_DIR;

// The base policy for the "kelvara.app" host. The tests append the script-src part with the hash
// of the built script.
constexpr std::string_view kPolicy =
    "default-src 'self'; connect-src 'self' ipc: http://ipc.localhost https://kelvara.app; "
    "img-src 'self' data: https:; media-src 'self' data: blob: https:; "
    "style-src 'self' 'unsafe-inline'";

// Hashes the bytes with SHA-256 and returns the base64 text. The 32-byte digest encodes to 44
// characters, which fit the 64-byte buffer with room for the terminating NUL.
std::string sha256_base64(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
    unsigned char encoded[64] = {};
    int length = EVP_EncodeBlock(encoded, digest, static_cast<int>(size));
    return std::string(reinterpret_cast<char*>(encoded), static_cast<std::size_t>(length));
}

// The page build's script: the one file under assets/ ending in .js.
fs::path built_script() {
    // Returns the first .js entry found. If there is none, the result is an empty path.
    for (const auto& entry : fs::directory_iterator(kUiDir / "dist" / "assets")) {
        if (entry.path().extension() == ".js") return entry.path();
    }
    return {};
}

// Checks that each identity and window field matches the definition, and that the version parts
// agree with APP_VERSION.
TEST(AppContext, IdentityAndWindowAreTheDefinedOnes) {
    AppContext context = build_app_context("kelvara.app");
    EXPECT_EQ(context.product_name, "Kelvara Desktop");
    EXPECT_EQ(context.version_text, APP_VERSION);
    EXPECT_EQ(context.version.major, 0u);
    EXPECT_EQ(context.version.minor, 2u);
    EXPECT_EQ(context.version.patch, 6u);
    EXPECT_EQ(context.identifier, "com.kelvara.desktop");
    EXPECT_EQ(context.package_name, "zavo-desktop");
    EXPECT_EQ(context.authors, "Kelvara");
    EXPECT_EQ(context.description, "Kelvara desktop onboarding");

    EXPECT_EQ(context.window.label, "main");
    EXPECT_EQ(context.window.url, "index.html");
    EXPECT_EQ(context.window.title, "Kelvara Desktop");
    EXPECT_EQ(context.window.width, 1080);
    EXPECT_EQ(context.window.height, 760);
    EXPECT_EQ(context.window.min_width, 760);
    EXPECT_EQ(context.window.min_height, 600);

    EXPECT_EQ(context.icon_files, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                            "icons/128x128@2x.png",
                                                            "icons/icon.icns", "icons/icon.ico"}));
    // Each listed icon must exist as a regular file under the UI folder.
    for (const auto& icon : context.icon_files) EXPECT_TRUE(fs::is_regular_file(kUiDir / icon));
}

TEST(AppContext, DefaultWindowIconIsTheOpaqueCentreOf32x32Png) {
    AppContext context = build_app_context("kelvara.app");
    // 4096 bytes is 32 × 32 pixels × 4 bytes (RGBA). The alpha of pixel (x, y) sits at
    // (y*32+x)*4+3, so (16, 16) reads byte 2115.
    ASSERT_EQ(context.default_window_icon.size(), 4096u);
    // The icon is a rounded square: transparent corner, opaque centre.
    auto alpha = [&](int x, int y) { return context.default_window_icon[(y * 32 + x) * 4 + 3]; };
    EXPECT_EQ(alpha(0, 0), 0);
    EXPECT_EQ(alpha(16, 16), 255);
}

// The expected policy is kPolicy followed by "; script-src 'self' 'sha256-<hash of the built
// script>'".
TEST(AppContext, PolicyHasTheServiceHostAndTheModuleScriptHash) {
    std::string script = test::read_file(built_script());
    ASSERT_FALSE(script.empty());
    std::string expected =
        std::string(kPolicy) + "; script-src 'self' 'sha256-" + sha256_base64(script) + "'";
    EXPECT_EQ(build_app_context("kelvara.app").content_security_policy, expected);

    // Another service host lands in connect-src only.
    std::string other = build_app_context("relay.example.test").content_security_policy;
    EXPECT_NE(
        other.find("connect-src 'self' ipc: http://ipc.localhost https://relay.example.test;"),
        std::string::npos);
    // Another host replaces the connect-src entry, and "kelvara.app" appears nowhere else in the
    // policy.
    EXPECT_EQ(other.find("kelvara.app"), std::string::npos);
}

TEST(AppContext, AssetsDecompressToThePageBuildByteForByte) {
    AppContext context = build_app_context("kelvara.app");
    // The packaged set must match the build exactly: three assets, and three regular files under
    // dist.
    ASSERT_EQ(context.assets.size(), 3u);

    std::vector<fs::path> built;
    for (const auto& entry : fs::recursive_directory_iterator(kUiDir / "dist")) {
        if (entry.is_regular_file()) built.push_back(entry.path());
    }
    ASSERT_EQ(built.size(), 3u) << "ui/dist holds exactly three files";

    for (const fs::path& file : built) {
        // Each asset is looked up by "/" plus its path relative to dist, with forward slashes. For
        // example, dist/assets/x.js becomes "/assets/x.js".
        std::string path = "/" + fs::relative(file, kUiDir / "dist").generic_string();
        const PageAsset* asset = find_asset(context, path);
        ASSERT_NE(asset, nullptr) << path;
        // Each asset must be stored smaller than its original size and must decompress to the same
        // bytes as the built file.
        EXPECT_LT(asset->brotli.size(), asset->size) << path << " is stored compressed";
        Result<std::string> bytes = decompress_asset(*asset);
        ASSERT_TRUE(bytes) << bytes.error();
        EXPECT_EQ(*bytes, test::read_file(file)) << path;
    }
    EXPECT_EQ(find_asset(context, "/index.html")->content_type, "text/html");
    EXPECT_EQ(find_asset(context, "/missing.js"), nullptr);
    EXPECT_EQ(find_asset(context, "index.html"), nullptr) << "paths are absolute";
}

// The policy header on the served index must equal the context's policy, so the page gets the same
// hash the context computed.
TEST(AppContext, ServedIndexCarriesThePolicyWithTheScriptHash) {
    AppContext context = build_app_context("kelvara.app");
    shell::PageResponse index =
        shell::serve_page_request(context, "app://localhost/index.html", "/index.html");
    ASSERT_EQ(index.status, 200);
    std::string policy;
    for (const auto& [name, value] : index.headers) {
        if (name == "Content-Security-Policy") policy = value;
    }
    EXPECT_EQ(policy, context.content_security_policy);
    std::string hash = sha256_base64(test::read_file(built_script()));
    EXPECT_NE(policy.find("script-src 'self' 'sha256-" + hash + "'"), std::string::npos);

    // The HTML loads that very script as its module script.
    std::smatch match;
    // The regex pulls the src of the module script tag. Matching it to the hashed file ties the
    // hash in the policy to the script the page actually loads.
    ASSERT_TRUE(std::regex_search(
        index.body, match, std::regex(R"(<script type="module" crossorigin src="([^"]+)\")")));
    EXPECT_EQ(match[1].str(), "/assets/" + built_script().filename().string());
}

// Cutting the compressed bytes in half must yield an error naming the asset path, not partial
// output.
TEST(AppContext, DamagedAssetIsAnErrorNotGarbage) {
    AppContext context = build_app_context("kelvara.app");
    PageAsset damaged = *find_asset(context, "/index.html");
    std::vector<unsigned char> truncated(damaged.brotli.begin(),
                                         damaged.brotli.begin() + damaged.brotli.size() / 2);
    damaged.brotli = truncated;
    Result<std::string> bytes = decompress_asset(damaged);
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error(), "the packaged asset /index.html is damaged");
}

}  // namespace
}  // namespace kelvara
