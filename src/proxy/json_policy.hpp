// How the gateway reads JSON, from its callers and from the service alike.
#pragma once

#include "formats/strict_json.hpp"

namespace kelvara::proxy {

// Nesting is capped so that a deeply nested body is refused instead of
// exhausting the stack later (writing and copying JSON values recurse); the
// brackets are counted over the whole body first. A key given twice counts
// once, with its last value, and one byte-order mark at the start is skipped.
inline constexpr formats::JsonPolicy kGatewayJson{
    .max_depth = 128,
    .nesting_check = formats::NestingCheck::WholeTextFirst,
    .duplicates = formats::DuplicateKeys::LastWins,
    .byte_order_mark = formats::ByteOrderMark::Skip,
};

}  // namespace kelvara::proxy
