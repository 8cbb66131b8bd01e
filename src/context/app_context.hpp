// The application context: the fixed, build-time description of the
// application that the window shell is started with.
//
// Its values come from ui/app-context.json and the page build in ui/dist;
// both are turned into C++ at build time, so nothing here is read from disk.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.hpp"

namespace kelvara {

struct PageAsset {
    std::string_view path;                  // absolute, "/index.html"
    std::string_view content_type;          // "text/html; charset=utf-8", ...
    std::span<const unsigned char> brotli;  // the asset as one brotli stream
    std::size_t size;                       // after decompression
};

struct WindowDefinition {
    std::string label;
    std::string url;  // the packaged page, "index.html"
    std::string title;
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
};

struct SemanticVersion {
    std::uint64_t major = 0, minor = 0, patch = 0;
};

struct AppContext {
    std::string product_name;
    SemanticVersion version;
    std::string version_text;
    std::string identifier;
    std::string package_name;
    std::string authors;
    std::string description;
    WindowDefinition window;
    // The content security policy for "/index.html": the page's policy with
    // the service host, plus the hash of the page's module script.
    std::string content_security_policy;
    std::vector<PageAsset> assets;
    std::vector<std::string> icon_files;
    std::array<std::uint8_t, 32 * 32 * 4> default_window_icon{};  // raw RGBA
};

// Builds the complete context; service_host is the host of the service base
// URL (it goes into the content security policy). Throws only if the packaged
// version text is not a semantic version.
AppContext build_app_context(const std::string& service_host);

// The asset at this absolute path, or null.
const PageAsset* find_asset(const AppContext& context, std::string_view path);

// The asset's bytes, decompressed from its brotli stream.
Result<std::string> decompress_asset(const PageAsset& asset);

}  // namespace kelvara
