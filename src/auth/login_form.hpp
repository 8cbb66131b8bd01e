// application/x-www-form-urlencoded: the serializer that writes the query of
// the authorization URL and the parser that reads the callback's query.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvara::login {

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// One key or value: ASCII letters, digits and * - . _ stay, a space becomes
// "+", every other byte becomes "%" and two upper-case hex digits.
std::string form_encode(std::string_view text);

// "key=value" pairs joined with "&", each side form-encoded.
std::string form_serialize(const FormPairs& pairs);

// Percent escapes decoded to the bytes they stand for; a "%" not followed
// by two hexadecimal digits stays as it is.
std::string percent_decode(std::string_view text);

// Pairs in order: split at "&" (empty pieces skipped) and at the first "=",
// "+" read as a space, percent escapes decoded, the bytes then taken as
// UTF-8 with malformed sequences replaced.
FormPairs form_parse(std::string_view query);

}  // namespace kelvara::login
