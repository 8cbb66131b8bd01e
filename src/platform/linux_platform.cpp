// The Linux stand-in platform: XDG folders and xdg-open; no app finder.
#include "platform/platform.hpp"

namespace kelvara {
namespace {

class LinuxPlatform final : public Platform {
public:
    explicit LinuxPlatform(std::optional<std::filesystem::path> xdg_data_home)
        : xdg_data_home_(std::move(xdg_data_home)) {}

    std::string_view name() const override { return "linux"; }

    std::filesystem::path app_support_dir(const std::filesystem::path& home) const override {
        if (xdg_data_home_ && !xdg_data_home_->empty()) return *xdg_data_home_;
        return home / ".local" / "share";
    }

    std::filesystem::path system_path(std::string_view absolute) const override {
        return std::filesystem::path(absolute);
    }

    std::vector<std::string> open_command(const std::string& target) const override {
        return {"xdg-open", target};
    }

    std::optional<std::vector<std::string>> app_search_command(const std::string&) const override {
        return std::nullopt;
    }

private:
    std::optional<std::filesystem::path> xdg_data_home_;
};

}  // namespace

std::shared_ptr<Platform> make_linux_platform(std::optional<std::filesystem::path> xdg_data_home) {
    return std::make_shared<LinuxPlatform>(std::move(xdg_data_home));
}

}  // namespace kelvara
