// The account and catalog records: what the service answers to sign-in, key
// provisioning, catalog and account requests, and what the page is given.
//
// Service records are read strictly (read_*): exactly one JSON value, keys
// matched exactly, unknown keys skipped, and a missing, duplicated, null or
// wrongly typed required key refused with an error naming it. Page records
// are written (to_json) with their keys in field order and explicit nulls.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.hpp"
#include "lib/result.hpp"

namespace kelvara::auth {

// ---- Read from the service ----

struct ExchangeUser {
    std::string email;
};

struct ExchangeResponse {
    std::string token;
    ExchangeUser user;
};

struct SpendLimit {
    bool enabled = false;
    std::optional<double> limit_usd;
    double spent_usd = 0;
    bool reached = false;
    std::optional<std::string> reset_at;
};

struct EnsureResponse {
    std::string key;  // the API key itself: stored, never shown
    std::string key_masked;
    std::string key_type;
    bool created = false;
    SpendLimit spend_limit;
};

// Read from the service and handed unchanged to the page and the gateway.
struct CatalogModel {
    std::string id;
    std::string name;
    std::string billing;
    std::vector<std::string> protocols;
    bool recommended = false;
    double input_price_per_million = 0;
    double output_price_per_million = 0;
    double cached_input_price_per_million = 0;
    double cache_write_input_price_per_million = 0;
};

struct CatalogResponse {
    std::vector<CatalogModel> models;
};

struct AccountResponse {
    std::string email;
    double balance_usd = 0;
    std::string currency;
};

// The record, or the reader's error text (wrapped by the caller). These two
// carry a secret (the device token, the API key): their errors never quote
// the body.
Result<ExchangeResponse> read_exchange_response(std::string_view body);
Result<EnsureResponse> read_ensure_response(std::string_view body);
Result<CatalogResponse> read_catalog_response(std::string_view body);
Result<AccountResponse> read_account_response(std::string_view body);

// ---- Written for the page ----

struct SessionInfo {
    bool logged_in = false;
    std::optional<std::string> email;

    static SessionInfo signed_out() { return {}; }
};

// The EnsureResponse without its key.
struct KeyInfo {
    std::string key_masked;
    std::string key_type;
    bool created = false;
    SpendLimit spend_limit;
};

struct AccountInfo {
    std::string email;
    double balance_usd = 0;
    std::string currency;
};

void to_json(OrderedJson& j, const SpendLimit& value);
void to_json(OrderedJson& j, const CatalogModel& value);
void to_json(OrderedJson& j, const SessionInfo& value);
void to_json(OrderedJson& j, const KeyInfo& value);
void to_json(OrderedJson& j, const AccountInfo& value);

}  // namespace kelvara::auth
