// What a request head's own bytes show that its parsed fields do not. The
// parser keeps a field's value without the blanks around it and joins a
// value continued on the next line; and it stops at a framing field it
// refuses (a second Transfer-Encoding, one beside a Content-Length) before
// it has taken the rest. The head is read here where it lies in the read
// buffer, before its bytes are let go, so no copy of it is kept.
#pragma once

#include <boost/beast/http/fields.hpp>
#include <cstddef>
#include <string_view>

namespace kelvara::proxy {

struct RawHeadFacts {
    // The first field of the credential header came with blanks after its
    // value, or continued on another line: it cannot match exactly.
    bool inexact_authorization = false;
    bool inexact_api_key = false;
    // Transfer-Encoding fields, and the codings they name all together.
    bool transfer_encoding = false;
    std::size_t transfer_codings = 0;
    std::size_t chunked_codings = 0;
    bool content_length = false;

    // The one framing this server reads besides a length: exactly one
    // coding, chunked.
    bool only_chunked() const { return transfer_codings == 1 && chunked_codings == 1; }
};

// `head`: the head from its request line to the empty line that ends it
// (whatever follows is not looked at).
RawHeadFacts scan_raw_head(std::string_view head);

// Takes out the credential headers whose first field cannot match exactly.
// Later fields of the same name count neither way.
void drop_inexact_credentials(const RawHeadFacts& facts, boost::beast::http::fields& fields);

}  // namespace kelvara::proxy
