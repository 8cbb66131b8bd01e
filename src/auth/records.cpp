#include "auth/records.hpp"

#include "formats/strict_json.hpp"

namespace kelvara::auth {
namespace {

// Reads the members of one record object. The first error is kept and every
// later read is skipped, so a record is built in one expression and checked
// once: `if (!reader.ok()) return err(reader.error());`.
class FieldReader {
public:
    // `path` names the record's place ("" for the whole body).
    FieldReader(const Json& value, const char* record, std::string path, std::string& error)
        : value_(value), path_(std::move(path)), error_(error) {
        if (error_.empty() && !value_.is_object())
            fail(where_prefix() + "expected an object for " + record + ", found " +
                 json_kind_name(value_));
    }

    bool ok() const { return error_.empty(); }

    std::string text(const char* key) {
        const Json* v = required(key, "a string", &Json::is_string);
        return v ? v->get<std::string>() : std::string();
    }

    double number(const char* key) {
        const Json* v = required(key, "a number", &Json::is_number);
        return v ? v->get<double>() : 0.0;
    }

    bool boolean(const char* key) {
        const Json* v = required(key, "a boolean", &Json::is_boolean);
        return v ? v->get<bool>() : false;
    }

    std::optional<double> optional_number(const char* key) {
        const Json* v = optional(key, "a number", &Json::is_number);
        return v ? std::optional<double>(v->get<double>()) : std::nullopt;
    }

    std::optional<std::string> optional_text(const char* key) {
        const Json* v = optional(key, "a string", &Json::is_string);
        return v ? std::optional<std::string>(v->get<std::string>()) : std::nullopt;
    }

    std::vector<std::string> text_list(const char* key) {
        std::vector<std::string> out;
        const Json* v = required(key, "an array", &Json::is_array);
        if (!v) return out;
        for (std::size_t i = 0; i < v->size(); ++i) {
            const Json& item = (*v)[i];
            if (!item.is_string()) {
                fail("`" + child(key) + "[" + std::to_string(i) + "]`: expected a string, found " +
                     json_kind_name(item));
                return {};
            }
            out.push_back(item.get<std::string>());
        }
        return out;
    }

    // A nested record, read by `read(value, path, error)`.
    template <class T, class ReadFn>
    T record(const char* key, ReadFn read) {
        const Json* v = present(key);
        if (!v) return T{};
        return read(*v, child(key), error_);
    }

    // A list of records.
    template <class T, class ReadFn>
    std::vector<T> record_list(const char* key, ReadFn read) {
        std::vector<T> out;
        const Json* v = required(key, "an array", &Json::is_array);
        if (!v) return out;
        for (std::size_t i = 0; i < v->size() && ok(); ++i)
            out.push_back(read((*v)[i], child(key) + "[" + std::to_string(i) + "]", error_));
        return out;
    }

private:
    std::string where_prefix() const { return path_.empty() ? "" : "`" + path_ + "`: "; }
    std::string child(const char* key) const { return path_.empty() ? key : path_ + "." + key; }

    void fail(std::string message) {
        if (error_.empty()) error_ = std::move(message);
    }

    const Json* present(const char* key) {
        if (!ok()) return nullptr;
        auto it = value_.find(key);
        if (it == value_.end()) {
            fail("missing key `" + std::string(key) + "`" +
                 (path_.empty() ? "" : " in `" + path_ + "`"));
            return nullptr;
        }
        return &*it;
    }

    const Json* required(const char* key, const char* expected,
                         bool (Json::*is_kind)() const noexcept) {
        const Json* v = present(key);
        if (!v) return nullptr;
        if (!(v->*is_kind)()) {
            fail("`" + child(key) + "`: expected " + expected + ", found " + json_kind_name(*v));
            return nullptr;
        }
        return v;
    }

    const Json* optional(const char* key, const char* expected,
                         bool (Json::*is_kind)() const noexcept) {
        if (!ok()) return nullptr;
        auto it = value_.find(key);
        if (it == value_.end() || it->is_null()) return nullptr;
        if (!((*it).*is_kind)()) {
            fail("`" + child(key) + "`: expected " + expected + " or null, found " +
                 json_kind_name(*it));
            return nullptr;
        }
        return &*it;
    }

    const Json& value_;
    std::string path_;
    std::string& error_;
};

ExchangeUser exchange_user(const Json& value, std::string path, std::string& error) {
    FieldReader r(value, "ExchangeUser", std::move(path), error);
    return {r.text("email")};
}

SpendLimit spend_limit(const Json& value, std::string path, std::string& error) {
    FieldReader r(value, "SpendLimit", std::move(path), error);
    SpendLimit s;
    s.enabled = r.boolean("enabled");
    s.limit_usd = r.optional_number("limitUsd");
    s.spent_usd = r.number("spentUsd");
    s.reached = r.boolean("reached");
    s.reset_at = r.optional_text("resetAt");
    return s;
}

CatalogModel catalog_model(const Json& value, std::string path, std::string& error) {
    FieldReader r(value, "CatalogModel", std::move(path), error);
    CatalogModel m;
    m.id = r.text("id");
    m.name = r.text("name");
    m.billing = r.text("billing");
    m.protocols = r.text_list("protocols");
    m.recommended = r.boolean("recommended");
    m.input_price_per_million = r.number("inputPricePerMillion");
    m.output_price_per_million = r.number("outputPricePerMillion");
    m.cached_input_price_per_million = r.number("cachedInputPricePerMillion");
    m.cache_write_input_price_per_million = r.number("cacheWriteInputPricePerMillion");
    return m;
}

// Parses the body and reads the whole record from it. A record that carries
// a secret drops the reader's excerpt from its errors.
template <class T, class ReadFn>
Result<T> read_record(std::string_view body, ReadFn read,
                      formats::Excerpt excerpt = formats::Excerpt::Whole) {
    Result<Json> value = formats::read_json_value(body, {.excerpt = excerpt});
    if (!value) return err(value.error());
    std::string error;
    T record = read(*value, std::string(), error);
    if (!error.empty()) return err(error);
    return record;
}

}  // namespace

Result<ExchangeResponse> read_exchange_response(std::string_view body) {
    return read_record<ExchangeResponse>(
        body,
        [](const Json& v, std::string path, std::string& error) {
            FieldReader r(v, "ExchangeResponse", std::move(path), error);
            ExchangeResponse e;
            e.token = r.text("token");
            e.user = r.record<ExchangeUser>("user", exchange_user);
            return e;
        },
        formats::Excerpt::None);
}

Result<EnsureResponse> read_ensure_response(std::string_view body) {
    return read_record<EnsureResponse>(
        body,
        [](const Json& v, std::string path, std::string& error) {
            FieldReader r(v, "EnsureResponse", std::move(path), error);
            EnsureResponse e;
            e.key = r.text("key");
            e.key_masked = r.text("keyMasked");
            e.key_type = r.text("keyType");
            e.created = r.boolean("created");
            e.spend_limit = r.record<SpendLimit>("spendLimit", spend_limit);
            return e;
        },
        formats::Excerpt::None);
}

Result<CatalogResponse> read_catalog_response(std::string_view body) {
    return read_record<CatalogResponse>(
        body, [](const Json& v, std::string path, std::string& error) {
            FieldReader r(v, "CatalogResponse", std::move(path), error);
            return CatalogResponse{r.record_list<CatalogModel>("models", catalog_model)};
        });
}

Result<AccountResponse> read_account_response(std::string_view body) {
    return read_record<AccountResponse>(
        body, [](const Json& v, std::string path, std::string& error) {
            FieldReader r(v, "AccountResponse", std::move(path), error);
            AccountResponse a;
            a.email = r.text("email");
            a.balance_usd = r.number("balanceUsd");
            a.currency = r.text("currency");
            return a;
        });
}

// ---- Page records, keys in field order ----

namespace {

template <class T>
OrderedJson or_null(const std::optional<T>& value) {
    return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

}  // namespace

void to_json(OrderedJson& j, const SpendLimit& s) {
    j = OrderedJson::object();
    j["enabled"] = s.enabled;
    j["limitUsd"] = or_null(s.limit_usd);
    j["spentUsd"] = s.spent_usd;
    j["reached"] = s.reached;
    j["resetAt"] = or_null(s.reset_at);
}

void to_json(OrderedJson& j, const CatalogModel& m) {
    j = OrderedJson::object();
    j["id"] = m.id;
    j["name"] = m.name;
    j["billing"] = m.billing;
    j["protocols"] = m.protocols;
    j["recommended"] = m.recommended;
    j["inputPricePerMillion"] = m.input_price_per_million;
    j["outputPricePerMillion"] = m.output_price_per_million;
    j["cachedInputPricePerMillion"] = m.cached_input_price_per_million;
    j["cacheWriteInputPricePerMillion"] = m.cache_write_input_price_per_million;
}

void to_json(OrderedJson& j, const SessionInfo& s) {
    j = OrderedJson::object();
    j["loggedIn"] = s.logged_in;
    j["email"] = or_null(s.email);
}

void to_json(OrderedJson& j, const KeyInfo& k) {
    j = OrderedJson::object();
    j["keyMasked"] = k.key_masked;
    j["keyType"] = k.key_type;
    j["created"] = k.created;
    j["spendLimit"] = k.spend_limit;
}

void to_json(OrderedJson& j, const AccountInfo& a) {
    j = OrderedJson::object();
    j["email"] = a.email;
    j["balanceUsd"] = a.balance_usd;
    j["currency"] = a.currency;
}

}  // namespace kelvara::auth
