#include "proxy/raw_head.hpp"

#include <boost/beast/core/string.hpp>

namespace kelvara::proxy {

namespace beast = boost::beast;

namespace {

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Counts the codings of one Transfer-Encoding line (or its continuation):
// the comma-separated elements that are not empty.
void count_codings(std::string_view value, RawHeadFacts& facts) {
    for (std::size_t start = 0; start <= value.size();) {
        std::size_t comma = value.find(',', start);
        if (comma == std::string_view::npos) comma = value.size();
        std::string_view coding = trim_blanks(value.substr(start, comma - start));
        if (!coding.empty()) {
            ++facts.transfer_codings;
            if (beast::iequals(coding, "chunked")) ++facts.chunked_codings;
        }
        start = comma + 1;
    }
}

}  // namespace

RawHeadFacts scan_raw_head(std::string_view head) {
    RawHeadFacts facts;
    auto next_line = [&head] {
        std::size_t end = head.find("\r\n");
        std::string_view line = head.substr(0, end);
        head = end == std::string_view::npos ? std::string_view() : head.substr(end + 2);
        return line;
    };
    auto continued = [&head] { return head.starts_with(' ') || head.starts_with('\t'); };
    next_line();  // the request line
    bool seen_authorization = false, seen_key = false, in_transfer_encoding = false;
    while (!head.empty()) {
        std::string_view line = next_line();
        if (line.empty()) break;  // the end of the head
        if (line.front() == ' ' || line.front() == '\t') {
            // More of the field before: codings may go on here too.
            if (in_transfer_encoding) count_codings(line, facts);
            continue;
        }
        in_transfer_encoding = false;
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view name = line.substr(0, colon);
        std::string_view value = line.substr(colon + 1);
        if (beast::iequals(name, "transfer-encoding")) {
            facts.transfer_encoding = in_transfer_encoding = true;
            count_codings(value, facts);
            continue;
        }
        if (beast::iequals(name, "content-length")) {
            facts.content_length = true;
            continue;
        }
        bool authorization = beast::iequals(name, "authorization");
        bool key = beast::iequals(name, "x-goog-api-key");
        if ((!authorization || seen_authorization) && (!key || seen_key)) continue;
        (authorization ? seen_authorization : seen_key) = true;
        bool padded = !value.empty() && (value.back() == ' ' || value.back() == '\t') &&
                      !trim_blanks(value).empty();
        if (padded || continued()) {
            (authorization ? facts.inexact_authorization : facts.inexact_api_key) = true;
        }
    }
    return facts;
}

void drop_inexact_credentials(const RawHeadFacts& facts, beast::http::fields& fields) {
    if (facts.inexact_authorization) fields.erase(beast::http::field::authorization);
    if (facts.inexact_api_key) fields.erase("x-goog-api-key");
}

}  // namespace kelvara::proxy
