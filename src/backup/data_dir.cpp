#include "backup/data_dir.hpp"

#include "backup/private_file.hpp"
#include "lib/file_io.hpp"
#include "lib/os_error.hpp"

namespace kelvara::backup {

Result<std::filesystem::path> data_dir_location(const Environment& env) {
    std::filesystem::path support;
    if (env.platform) support = env.platform->app_support_dir(env.home);
    if (support.empty() || !support.is_absolute())
        return err("cannot resolve the user data directory");
    return support / kDataDirName;
}

Result<std::filesystem::path> data_dir(const Environment& env) {
    auto located = data_dir_location(env);
    if (!located) return located;
    std::filesystem::path dir = std::move(*located);
    if (int error = create_dir_all(dir))
        return err("create app data dir failed: " + os_error(error));
    if (Status status = set_private_dir_permissions(dir); !status) return Error{status.error()};
    return dir;
}

}  // namespace kelvara::backup
