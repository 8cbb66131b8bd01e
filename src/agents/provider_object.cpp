#include "agents/provider_object.hpp"

#include "agents/configure.hpp"
#include "formats/yaml_node.hpp"

namespace kelvara::agents {

std::string_view completions_api(std::span<const std::string> models) {
    return anthropic_style(models) ? "anthropic-messages" : "openai-completions";
}

Json provider_object(const Environment& env, std::span<const std::string> models,
                     std::string_view api_key) {
    Json listed = Json::array();
    for (const std::string& id : models) listed.push_back({{"id", id}, {"name", id}});
    return {{"baseUrl", service_api_url(env)},
            {"apiKey", api_key},
            {"api", completions_api(models)},
            {"models", std::move(listed)}};
}

formats::YamlRef yaml_model_names(std::span<const std::string> models) {
    auto names = formats::yaml_mapping();
    for (const std::string& id : models) {
        auto entry = formats::yaml_mapping();
        formats::set(*entry, "name", formats::yaml_string(id));
        formats::set(*names, id, entry);
    }
    return names;
}

}  // namespace kelvara::agents
