// The exact-credential check reads the whole head as the parser read it,
// however the head arrives: in one piece, byte by byte, cut anywhere, or
// longer than one read.
#include <gtest/gtest.h>

#include "gateway_fixture.hpp"

namespace kelvara::test {
namespace {

using namespace std::chrono_literals;

// The status of the one answer to `raw`, sent cut at `cuts`.
int status_of(std::uint16_t port, const std::string& raw, const std::vector<std::size_t>& cuts) {
    RawCaller caller(port);
    if (!caller.connected()) return 0;
    send_in_pieces(caller, raw, cuts);
    std::string reply = caller.read_until_closed(10s);
    if (reply.rfind("HTTP/1.1 ", 0) != 0 || reply.size() < 12) return 0;
    return std::stoi(reply.substr(9, 3));
}

class RawHead : public GatewayTest {
protected:
    // A count-tokens request whose fields (each ending in CRLF) follow Host.
    std::string request(const std::string& fields) const {
        return "POST /v1beta/models/m:countTokens HTTP/1.1\r\nHost: 127.0.0.1:" +
               std::to_string(port) + "\r\n" + fields +
               "Content-Length: 2\r\nConnection: close\r\n\r\n{}";
    }
};

// A padded bearer token is refused wherever the head is cut: at every byte
// from the request line to past the credential, in one cut and byte by
// byte; and an exact one is let in the same way.
TEST_F(RawHead, ACredentialIsJudgedTheSameWhereverTheHeadIsCut) {
    struct Case {
        const char* what;
        std::string fields;
        int status;
    };
    const Case cases[] = {
        {"padded bearer", "Authorization: Bearer " + token + " \r\n", 401},
        {"exact bearer", "Authorization: Bearer " + token + "\r\n", 200},
    };
    for (const Case& c : cases) {
        std::string raw = request(c.fields);
        std::size_t field = raw.find(c.fields);
        std::size_t head_end = raw.find("\r\n\r\n") + 4;
        for (std::size_t cut = 1; cut < head_end; ++cut) {
            // Every position from the request line's end through the field
            // after the credential; elsewhere every seventh.
            bool near = cut + 8 >= field && cut <= field + c.fields.size() + 20;
            if (!near && cut % 7 != 0) continue;
            EXPECT_EQ(status_of(port, raw, {cut}), c.status) << c.what << ", cut at " << cut;
        }
        std::vector<std::size_t> every_byte;
        for (std::size_t cut = 1; cut < head_end; ++cut) every_byte.push_back(cut);
        EXPECT_EQ(status_of(port, raw, every_byte), c.status) << c.what << ", byte by byte";
    }
}

// Heads longer than one read, a continuation line on a credential, and a
// credential field given twice.
TEST_F(RawHead, LongHeadsFoldedAndRepeatedCredentials) {
    const std::string filler = "X-Filler: " + std::string(20 * 1024, 'f') + "\r\n";
    struct Case {
        const char* what;
        std::string fields;
        std::vector<std::size_t> cuts;  // into the fields
        int status;
    };
    const Case cases[] = {
        {"padded bearer, then a 20 KB field, in one write",
         "Authorization: Bearer " + token + " \r\n" + filler,
         {},
         401},
        {"a 20 KB field, then a padded bearer, in one write",
         filler + "Authorization: Bearer " + token + " \r\n",
         {},
         401},
        {"exact bearer, then a 20 KB field, in one write",
         "Authorization: Bearer " + token + "\r\n" + filler,
         {},
         200},
        {"bearer with an empty continuation line",
         "Authorization: Bearer " + token + "\r\n \r\n",
         {},
         401},
        {"bearer continued on the next line",
         "Authorization: Bearer\r\n " + token + "\r\n",
         {},
         401},
        {"key with a continuation line, cut before it",
         "x-goog-api-key: " + token + "\r\n\t\r\n",
         {18 + token.size()},
         401},
        {"exact key, then a padded one in a later read",
         "x-goog-api-key: " + token + "\r\n" + filler + "x-goog-api-key: " + token + " \r\n",
         {18 + token.size() + filler.size()},
         200},
        {"padded key, then an exact one in a later read",
         "x-goog-api-key: " + token + " \r\n" + filler + "x-goog-api-key: " + token + "\r\n",
         {19 + token.size() + filler.size()},
         401},
        {"exact bearer, then a padded one",
         "Authorization: Bearer " + token + "\r\nAuthorization: Bearer " + token + " \r\n",
         {},
         200},
    };
    for (const Case& c : cases) {
        std::string raw = request(c.fields);
        std::size_t field = raw.find(c.fields);
        std::vector<std::size_t> cuts;
        for (std::size_t cut : c.cuts) cuts.push_back(field + cut);
        EXPECT_EQ(status_of(port, raw, cuts), c.status) << c.what;
    }
}

}  // namespace
}  // namespace kelvara::test
