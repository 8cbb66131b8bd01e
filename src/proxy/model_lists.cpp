#include "proxy/model_lists.hpp"

#include <algorithm>

namespace kelvara::proxy {
namespace {

bool speaks(const ListedModel& model, const char* protocol) {
    return std::find(model.protocols.begin(), model.protocols.end(), protocol) !=
           model.protocols.end();
}

Json gemini_item(const ListedModel& model) {
    return {{"displayName", model.name},
            {"name", "models/" + model.id},
            {"supportedGenerationMethods",
             Json::array({"generateContent", "streamGenerateContent", "countTokens"})}};
}

}  // namespace

Json anthropic_model_list(const std::vector<ListedModel>& catalog) {
    Json data = Json::array();
    for (const ListedModel& model : catalog) {
        if (!speaks(model, "anthropic")) continue;
        data.push_back({{"display_name", model.name}, {"id", model.id}, {"type", "model"}});
    }
    Json first = data.empty() ? Json(nullptr) : data.front()["id"];
    Json last = data.empty() ? Json(nullptr) : data.back()["id"];
    return {{"data", std::move(data)}, {"first_id", first}, {"has_more", false}, {"last_id", last}};
}

Json gemini_model_list(const std::vector<ListedModel>& catalog) {
    Json models = Json::array();
    for (const ListedModel& model : catalog) {
        if (speaks(model, "gemini")) models.push_back(gemini_item(model));
    }
    return {{"models", std::move(models)}};
}

Json find_gemini_model(const std::vector<ListedModel>& catalog, std::string wanted) {
    if (wanted.starts_with("models/")) wanted.erase(0, 7);
    for (const ListedModel& model : catalog) {
        if (model.id == wanted && speaks(model, "gemini")) return gemini_item(model);
    }
    return nullptr;
}

}  // namespace kelvara::proxy
