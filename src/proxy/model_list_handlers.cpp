// The model-list handlers: the service's catalog, fetched with the device
// token for every request, in the Anthropic and Gemini styles.
#include "auth/account.hpp"
#include "lib/runtime.hpp"
#include "proxy/handlers.hpp"
#include "proxy/model_lists.hpp"

namespace kelvara::proxy {
namespace {

namespace asio = boost::asio;

// The catalog request blocks on the network, so it runs on the blocking
// threads.
Result<std::vector<ListedModel>> fetch_catalog_blocking(const Environment& env) {
    Result<std::vector<ListedModel>> listed = err("");
    try {
        auto catalog = auth::load_catalog(env);
        if (!catalog) {
            listed = err(catalog.error());
        } else {
            std::vector<ListedModel> models;
            models.reserve(catalog->size());
            for (auto& model : *catalog) {
                models.push_back(
                    {std::move(model.id), std::move(model.name), std::move(model.protocols)});
            }
            listed = std::move(models);
        }
    } catch (const std::exception& e) {
        listed = err(std::string("catalog request failed: ") + e.what());
    }
    return listed;
}

// The handler resumes on its own io thread once the catalog is in.
asio::awaitable<Result<std::vector<ListedModel>>> fetch_catalog(const Environment& env) {
    co_return co_await runtime::run_blocking([&env] { return fetch_catalog_blocking(env); });
}

}  // namespace

asio::awaitable<Reply> anthropic_models(const ProxyState& state, const GatewayRequest& request) {
    secrets::SnapshotPtr credentials;
    if (auto refusal = refuse_access(state, request, credentials)) co_return std::move(*refusal);
    auto catalog = co_await fetch_catalog(state.env);
    if (!catalog) co_return error_reply(error(502, catalog.error()));
    co_return json_reply(200, anthropic_model_list(*catalog));
}

asio::awaitable<Reply> gemini_models(const ProxyState& state, const GatewayRequest& request) {
    secrets::SnapshotPtr credentials;
    if (auto refusal = refuse_access(state, request, credentials)) co_return std::move(*refusal);
    auto catalog = co_await fetch_catalog(state.env);
    if (!catalog) co_return error_reply(error(502, catalog.error()));
    co_return json_reply(200, gemini_model_list(*catalog));
}

asio::awaitable<Reply> gemini_model(const ProxyState& state, const GatewayRequest& request) {
    secrets::SnapshotPtr credentials;
    if (auto refusal = refuse_access(state, request, credentials)) co_return std::move(*refusal);
    auto catalog = co_await fetch_catalog(state.env);
    if (!catalog) co_return error_reply(error(502, catalog.error()));
    Json item = find_gemini_model(*catalog, request.action);
    if (item.is_null()) co_return error_reply(error(404, "unknown Gemini model"));
    co_return json_reply(200, item);
}

}  // namespace kelvara::proxy
