// The model lists of the gateway in the Anthropic and Gemini styles, built
// from the service's catalog.
#pragma once

#include <string>
#include <vector>

#include "lib/json.hpp"

namespace kelvara::proxy {

// What the lists read of a catalog model.
struct ListedModel {
    std::string id;
    std::string name;
    std::vector<std::string> protocols;
};

// {data, first_id, has_more, last_id} of the models whose protocols hold
// exactly "anthropic", in catalog order.
Json anthropic_model_list(const std::vector<ListedModel>& catalog);

// {models: [...]} of the models whose protocols hold exactly "gemini".
Json gemini_model_list(const std::vector<ListedModel>& catalog);

// The Gemini item of the first model with this id that is a Gemini model;
// a leading "models/" of the wanted id is removed once. Null when none.
Json find_gemini_model(const std::vector<ListedModel>& catalog, std::string wanted);

}  // namespace kelvara::proxy
