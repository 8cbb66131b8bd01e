/*
 * Makes file names from outside text by keeping ASCII letters, digits and the allowed bytes one at
 * a time, and turning each other character into an underscore.
 */
#include "platform/file_names.hpp"

#include "lib/utf8.hpp"

namespace kelvara {

std::string replace_unsafe_characters(std::string_view text, std::string_view also_allowed) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    also_allowed.find(c) != std::string_view::npos;
        if (keep) {
            out.push_back(c);
            ++i;
            continue;
        }
        std::size_t invalid = 0;
        std::size_t length = utf8_sequence_at(text, i, invalid);
        // Skipping the whole UTF-8 sequence, or the invalid run, makes one underscore stand for a
        // whole character.
        i += length ? length : invalid;
        out.push_back('_');
    }
    return out;
}

}  // namespace kelvara
