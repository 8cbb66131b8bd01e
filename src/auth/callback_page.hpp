// The page the browser is shown when it returns to the sign-in callback.
#pragma once

#include <string>

namespace kelvara::login {

// The whole HTTP/1.1 response, head and page: "Authorization complete" when
// ok, "Authorization failed" otherwise; status 200 in both cases.
std::string callback_page(bool ok);

}  // namespace kelvara::login
