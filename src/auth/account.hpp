// The account operations against the service: the session check, API key
// provisioning, the model catalog and the account balance.
//
// Each call reads the secrets it needs at the moment it runs, builds its own
// client and blocks its thread until the service answers (at most 30 s per
// request). Only session_info (401, 403) and ensure_key (401) clear secrets.
#pragma once

#include <vector>

#include "auth/records.hpp"
#include "lib/result.hpp"
#include "platform/environment.hpp"

namespace kelvara::auth {

inline constexpr std::string_view kNotSignedIn = "not signed in; please sign in again";

// Whether the stored device session still stands; never fails. An unreachable
// service leaves the user signed in.
SessionInfo session_info(const Environment& env);

// Provisions the API key, stores it as "api-key" and describes it.
Result<KeyInfo> ensure_key(const Environment& env);

// The model catalog in the service's order.
Result<std::vector<CatalogModel>> load_catalog(const Environment& env);

// E-mail and balance, from the account endpoint or, where the service has
// none (404, 405), from the balance query with the stored API key.
Result<AccountInfo> load_account(const Environment& env);

}  // namespace kelvara::auth
