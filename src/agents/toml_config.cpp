#include "agents/toml_config.hpp"

#include "agents/config_run.hpp"
#include "backup/atomic_write.hpp"
#include "formats/toml_file.hpp"

namespace kelvara::agents {

Result<ConfigureResult> rewrite_toml_config(const Environment& env, std::string_view agent_id,
                                            const std::filesystem::path& path, const TomlEdit& edit,
                                            std::string message) {
    ConfigureRun run(env, agent_id);
    auto text = run.backup_and_read(path);
    if (!text) return err(text.error());
    auto config = formats::parse_toml_file(*text, path);
    if (!config) return err(config.error());
    if (Status edited = edit(*config); !edited) return err(edited.error());
    auto bytes = formats::render_toml_file(*config, path);
    if (!bytes) return err(bytes.error());
    if (Status written = backup::atomic_write(path, *bytes); !written) return err(written.error());
    return run.result(std::move(message));
}

}  // namespace kelvara::agents
