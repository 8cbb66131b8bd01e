// libfyaml's own document builder, quiet, as the YAML fuzz targets use it: a
// reader apart from the YAML layer's, to hold the layer's answers against.
#pragma once

#include <libfyaml.h>

#include <memory>
#include <string_view>

namespace kelvara::fuzz {

struct DocumentDeleter {
    void operator()(fy_document* document) const { fy_document_destroy(document); }
};
using Document = std::unique_ptr<fy_document, DocumentDeleter>;

// Diagnostics that go nowhere: a refused text is an answer here, not news.
inline fy_diag* quiet_diag() {
    static fy_diag* diag = [] {
        fy_diag_cfg cfg;
        fy_diag_cfg_default(&cfg);
        cfg.fp = nullptr;
        cfg.output_fn = [](fy_diag*, void*, const char*, std::size_t) {};
        return fy_diag_create(&cfg);
    }();
    return diag;
}

// The text as one YAML 1.2 stream, duplicate keys allowed (the layer judges
// those itself), or null when the builder refuses it.
inline Document build_document(std::string_view text) {
    fy_parse_cfg cfg{};
    cfg.flags = static_cast<fy_parse_cfg_flags>(FYPCF_QUIET | FYPCF_DEFAULT_VERSION_1_2 |
                                                FYPCF_JSON_NONE | FYPCF_ALLOW_DUPLICATE_KEYS);
    cfg.diag = quiet_diag();
    return Document(fy_document_build_from_string(&cfg, text.data(), text.size()));
}

}  // namespace kelvara::fuzz
