// kelvara-pack-page: packs the built page and its definition into C++.
//
//   kelvara-pack-page DEFINITION OUTPUT
//
// DEFINITION is ui/app-context.json. The page build it names (its
// build.frontendDist folder) must hold exactly index.html, one script and
// one stylesheet under assets/; anything else fails the build. OUTPUT is a
// .cpp defining kelvara::packaged::PACKAGED_PAGE: the identity, the window,
// the policy template, the three assets as brotli streams with their sizes,
// the SHA-256 (base64) of the module script, the icon names and the 32x32
// RGBA default window icon.
#include <brotli/encode.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <openssl/evp.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Failure("cannot read " + path.string());
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string text_field(const json& object, const char* key) {
    if (!object.is_object() || !object.contains(key) || !object[key].is_string())
        throw Failure(std::string("the definition lacks the text field \"") + key + "\"");
    return object[key].get<std::string>();
}

int int_field(const json& object, const char* key) {
    if (!object.is_object() || !object.contains(key) || !object[key].is_number_integer())
        throw Failure(std::string("the definition lacks the number field \"") + key + "\"");
    return object[key].get<int>();
}

struct PageFiles {
    fs::path html, script, stylesheet;
};

// The page build must be exactly index.html, assets/*.js and assets/*.css.
PageFiles find_page_files(const fs::path& dist) {
    if (!fs::is_directory(dist)) throw Failure("the page build " + dist.string() + " is missing");
    PageFiles files;
    std::vector<std::string> unexpected;
    for (const auto& entry : fs::recursive_directory_iterator(dist)) {
        if (entry.is_directory()) continue;
        std::string relative = fs::relative(entry.path(), dist).generic_string();
        bool in_assets =
            relative.starts_with("assets/") && relative.find('/', 7) == std::string::npos;
        if (relative == "index.html") {
            files.html = entry.path();
        } else if (in_assets && relative.ends_with(".js") && files.script.empty()) {
            files.script = entry.path();
        } else if (in_assets && relative.ends_with(".css") && files.stylesheet.empty()) {
            files.stylesheet = entry.path();
        } else {
            unexpected.push_back(relative);
        }
    }
    if (files.html.empty() || files.script.empty() || files.stylesheet.empty() ||
        !unexpected.empty()) {
        std::string message = "the page build " + dist.string() +
                              " must hold exactly index.html, one assets/*.js and one assets/*.css";
        for (const auto& name : unexpected) message += "\n  unexpected: " + name;
        throw Failure(message);
    }
    return files;
}

std::string brotli_compress(const std::string& bytes) {
    std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
    std::size_t out_size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                               bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()),
                               &out_size, reinterpret_cast<std::uint8_t*>(out.data()))) {
        throw Failure("brotli compression failed");
    }
    out.resize(out_size);
    return out;
}

std::string sha256_base64(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_size = 0;
    if (!EVP_Digest(bytes.data(), bytes.size(), digest, &digest_size, EVP_sha256(), nullptr))
        throw Failure("SHA-256 failed");
    std::string encoded(4 * ((digest_size + 2) / 3) + 1, '\0');
    int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), digest,
                                 static_cast<int>(digest_size));
    encoded.resize(static_cast<std::size_t>(length));
    return encoded;
}

// The 32x32 icon as raw RGBA rows.
std::string window_icon_rgba(const fs::path& png) {
    GError* error = nullptr;
    GdkPixbuf* loaded = gdk_pixbuf_new_from_file(png.c_str(), &error);
    if (!loaded) {
        std::string message = error ? error->message : "unknown error";
        g_clear_error(&error);
        throw Failure("cannot load " + png.string() + ": " + message);
    }
    GdkPixbuf* rgba = gdk_pixbuf_add_alpha(loaded, FALSE, 0, 0, 0);
    g_object_unref(loaded);
    if (gdk_pixbuf_get_width(rgba) != 32 || gdk_pixbuf_get_height(rgba) != 32 ||
        gdk_pixbuf_get_bits_per_sample(rgba) != 8) {
        g_object_unref(rgba);
        throw Failure(png.string() + " is not a 32x32 image with 8 bits per sample");
    }
    const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
    int stride = gdk_pixbuf_get_rowstride(rgba);
    std::string out;
    for (int row = 0; row < 32; ++row)
        out.append(reinterpret_cast<const char*>(pixels + row * stride), 32 * 4);
    g_object_unref(rgba);
    return out;
}

std::string cpp_string(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\%03o", c);
            out += escaped;
        }
    }
    return out + "\"";
}

std::string cpp_bytes(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size() * 5);
    char item[8];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(item, sizeof item, "%u,", static_cast<unsigned char>(bytes[i]));
        out += item;
        if (i % 24 == 23) out += '\n';
    }
    return out;
}

struct PackedAsset {
    std::string path;
    std::string brotli;
    std::size_t size;
};

void write_atomically(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    fs::path temporary = path;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out) throw Failure("cannot write " + temporary.string());
    }
    fs::rename(temporary, path);
}

void pack(const fs::path& definition_path, const fs::path& output) {
    json definition = json::parse(read_bytes(definition_path), nullptr, false);
    if (definition.is_discarded() || !definition.is_object())
        throw Failure(definition_path.string() + " is not a JSON object");
    fs::path base = definition_path.parent_path();

    const json& build = definition.value("build", json::object());
    PageFiles files = find_page_files(base / text_field(build, "frontendDist"));

    std::string html = read_bytes(files.html);
    std::string script = read_bytes(files.script);
    std::string stylesheet = read_bytes(files.stylesheet);
    std::string script_url = "/assets/" + files.script.filename().string();
    std::string stylesheet_url = "/assets/" + files.stylesheet.filename().string();
    if (html.find("type=\"module\"") == std::string::npos ||
        html.find("src=\"" + script_url + "\"") == std::string::npos ||
        html.find("href=\"" + stylesheet_url + "\"") == std::string::npos) {
        throw Failure("index.html does not load " + script_url + " as its module script and " +
                      stylesheet_url + " as its stylesheet");
    }

    std::vector<PackedAsset> assets = {
        {"/index.html", brotli_compress(html), html.size()},
        {script_url, brotli_compress(script), script.size()},
        {stylesheet_url, brotli_compress(stylesheet), stylesheet.size()},
    };

    const json& windows = definition.value("windows", json::array());
    if (!windows.is_array() || windows.size() != 1)
        throw Failure("the definition must hold exactly one window");
    const json& window = windows[0];

    const json& icons = definition.value("icons", json::array());
    std::vector<std::string> icon_files;
    std::string window_icon;
    for (const json& icon : icons) {
        if (!icon.is_string()) throw Failure("icon names must be texts");
        std::string name = icon.get<std::string>();
        if (!fs::is_regular_file(base / name)) throw Failure("the icon " + name + " is missing");
        if (name.ends_with("/32x32.png")) window_icon = window_icon_rgba(base / name);
        icon_files.push_back(name);
    }
    if (window_icon.empty()) throw Failure("the definition names no icons/32x32.png");

    std::ostringstream out;
    out << "// Generated by kelvara-pack-page from " << definition_path.filename().string()
        << " and the page build. Do not edit.\n"
        << "#include \"context/packaged_page.hpp\"\n\n"
        << "namespace kelvara::packaged {\nnamespace {\n\n";
    for (std::size_t i = 0; i < assets.size(); ++i) {
        out << "constexpr unsigned char ASSET_" << i << "[] = {\n"
            << cpp_bytes(assets[i].brotli) << "};\n\n";
    }
    out << "constexpr Asset ASSETS[] = {\n";
    for (std::size_t i = 0; i < assets.size(); ++i) {
        out << "    {" << cpp_string(assets[i].path) << ", ASSET_" << i << ", " << assets[i].size
            << "},\n";
    }
    out << "};\n\nconstexpr std::string_view ICON_FILES[] = {\n";
    for (const auto& name : icon_files) out << "    " << cpp_string(name) << ",\n";
    out << "};\n\nconstexpr std::uint8_t WINDOW_ICON[kWindowIconBytes] = {\n"
        << cpp_bytes(window_icon) << "};\n\n}  // namespace\n\n";

    out << "constinit const Page PACKAGED_PAGE = {\n"
        << "    {" << cpp_string(text_field(definition, "productName")) << ", "
        << cpp_string(text_field(definition, "version")) << ", "
        << cpp_string(text_field(definition, "identifier")) << ", "
        << cpp_string(text_field(definition, "packageName")) << ", "
        << cpp_string(text_field(definition, "authors")) << ", "
        << cpp_string(text_field(definition, "description")) << "},\n"
        << "    {" << cpp_string(text_field(window, "label")) << ", "
        << cpp_string(text_field(window, "url")) << ", " << cpp_string(text_field(window, "title"))
        << ", " << int_field(window, "width") << ", " << int_field(window, "height") << ", "
        << int_field(window, "minWidth") << ", " << int_field(window, "minHeight") << "},\n"
        << "    " << cpp_string(text_field(definition.value("security", json::object()), "csp"))
        << ",\n"
        << "    " << cpp_string(sha256_base64(script)) << ",\n"
        << "    ASSETS,\n    ICON_FILES,\n    std::span<const std::uint8_t, "
           "kWindowIconBytes>(WINDOW_ICON),\n"
        << "};\n\n}  // namespace kelvara::packaged\n";

    write_atomically(output, out.str());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: kelvara-pack-page DEFINITION OUTPUT\n";
        return 2;
    }
    try {
        pack(argv[1], argv[2]);
    } catch (const std::exception& e) {
        std::cerr << "kelvara-pack-page: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
