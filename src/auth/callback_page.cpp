#include "auth/callback_page.hpp"

namespace kelvara::login {

std::string callback_page(bool ok) {
    std::string title = ok ? "Authorization complete" : "Authorization failed";
    std::string message =
        ok ? "You can return to ZAVO Desktop." : "Return to ZAVO Desktop and try again.";
    std::string page =
        "<!doctype html><meta charset=\"utf-8\"><title>ZAVO Desktop</title>"
        "<body style=\"font-family:system-ui;padding:40px;background:#0b0d12;color:#e8eaf0\">"
        "<h2>" +
        title + "</h2><p>" + message + "</p></body>";
    return "HTTP/1.1 200 OK\r\n"
           "Content-Type: text/html; charset=utf-8\r\n"
           "Content-Length: " +
           std::to_string(page.size()) +
           "\r\n"
           "Connection: close\r\n"
           "\r\n" +
           page;
}

}  // namespace kelvara::login
