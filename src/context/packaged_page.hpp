// The page and its definition as the build packed them into the executable.
//
// tools/pack_page.cpp writes the one definition of PACKAGED_PAGE from
// ui/app-context.json, ui/icons and the page build in ui/dist. Everything is
// constant data: the assets stay brotli streams until they are served.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace kelvara::packaged {

struct Asset {
    std::string_view path;  // absolute, "/index.html"
    std::span<const unsigned char> brotli;
    std::size_t size;  // after decompression
};

struct Identity {
    std::string_view product_name;
    std::string_view version;
    std::string_view identifier;
    std::string_view package_name;
    std::string_view authors;
    std::string_view description;
};

struct Window {
    std::string_view label;
    std::string_view url;
    std::string_view title;
    int width;
    int height;
    int min_width;
    int min_height;
};

inline constexpr std::size_t kWindowIconBytes = 32 * 32 * 4;

struct Page {
    Identity identity;
    Window window;
    std::string_view csp_template;          // "{host}" stands for the service host
    std::string_view module_script_sha256;  // base64
    std::span<const Asset> assets;
    std::span<const std::string_view> icon_files;
    std::span<const std::uint8_t, kWindowIconBytes> default_window_icon;  // raw RGBA
};

extern const Page PACKAGED_PAGE;

}  // namespace kelvara::packaged
