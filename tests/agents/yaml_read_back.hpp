// Shared by the tests of the YAML layer and the YAML agents: written text
// read back by libfyaml's document builder, a YAML 1.2 reader apart from the
// layer's own event reader, with aliases followed.
#pragma once

#include <libfyaml.h>

#include <memory>
#include <string>
#include <vector>

namespace kelvara::test {

// A scalar as the reader takes it: its text, and "!" when it was quoted (or
// tagged "!"), "?" when it was plain, else its explicit tag.
struct ReadBack {
    std::string text;
    std::string tag;
};

class YamlReadBack {
public:
    explicit YamlReadBack(const std::string& yaml) {
        fy_parse_cfg cfg{};
        cfg.flags = static_cast<fy_parse_cfg_flags>(FYPCF_QUIET | FYPCF_DEFAULT_VERSION_1_2 |
                                                    FYPCF_JSON_NONE);
        document_.reset(fy_document_build_from_string(&cfg, yaml.data(), yaml.size()));
    }

    bool ok() const { return document_ != nullptr; }

    // The node at a path of mapping keys (compared by their text) and, for
    // lists, item numbers written "[n]"; null when there is none.
    fy_node* at(const std::vector<std::string>& path) const {
        if (!document_) return nullptr;
        fy_node* node = resolved(fy_document_root(document_.get()));
        for (const std::string& step : path) {
            if (!node) return nullptr;
            if (fy_node_get_type(node) == FYNT_SEQUENCE && step.size() > 2 && step.front() == '[')
                node = resolved(fy_node_sequence_get_by_index(node, std::stoi(step.substr(1))));
            else if (fy_node_get_type(node) == FYNT_MAPPING)
                node = resolved(value_of(node, step));
            else
                return nullptr;
        }
        return node;
    }

    ReadBack scalar(const std::vector<std::string>& path) const {
        fy_node* node = at(path);
        if (!node) return {"<missing>", ""};
        if (fy_node_get_type(node) != FYNT_SCALAR) return {"<not a scalar>", ""};
        return {text_of(node), tag_of(node)};
    }

    // The number of items or entries of the collection at path.
    int size(const std::vector<std::string>& path) const {
        fy_node* node = at(path);
        if (!node) return -1;
        if (fy_node_get_type(node) == FYNT_SEQUENCE) return fy_node_sequence_item_count(node);
        if (fy_node_get_type(node) == FYNT_MAPPING) return fy_node_mapping_item_count(node);
        return -1;
    }

    static std::string text_of(fy_node* node) {
        std::size_t length = 0;
        const char* text = fy_node_get_scalar(node, &length);
        return text ? std::string(text, length) : std::string();
    }

    static std::string tag_of(fy_node* node) {
        std::size_t length = 0;
        const char* tag = fy_node_get_tag(node, &length);
        if (tag) return std::string(tag, length);
        return fy_node_get_style(node) == FYNS_PLAIN ? "?" : "!";
    }

private:
    static fy_node* resolved(fy_node* node) {
        return node && fy_node_is_alias(node) ? fy_node_resolve_alias(node) : node;
    }

    static fy_node* value_of(fy_node* mapping, const std::string& key) {
        void* iterator = nullptr;
        while (fy_node_pair* pair = fy_node_mapping_iterate(mapping, &iterator)) {
            fy_node* found = resolved(fy_node_pair_key(pair));
            if (found && fy_node_get_type(found) == FYNT_SCALAR && text_of(found) == key)
                return fy_node_pair_value(pair);
        }
        return nullptr;
    }

    struct Deleter {
        void operator()(fy_document* document) const { fy_document_destroy(document); }
    };
    std::unique_ptr<fy_document, Deleter> document_;
};

inline ReadBack read_back(const std::string& yaml, const std::vector<std::string>& keys) {
    return YamlReadBack(yaml).scalar(keys);
}

}  // namespace kelvara::test
