// How the gateway reads the credential store on its request path: a change
// by another process is judged at the very next request, also on a kept-alive
// connection and when the change leaves size and modification time as they
// were; and requests keep their pace while the app rewrites the file.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <thread>

#include "gateway_fixture.hpp"

namespace kelvara::test {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// One kept-alive connection to the gateway.
class Connection {
public:
    explicit Connection(std::uint16_t port) : port_(port), socket_(io_) {
        socket_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    }

    // countTokens is answered by the gateway itself once the access check
    // passes: 200, or the check's 401.
    unsigned count_tokens(const std::string& token) {
        std::string body = "{\"contents\":[]}";
        std::string raw =
            "POST /v1beta/models/gemini-x:countTokens HTTP/1.1\r\n"
            "Host: 127.0.0.1:" +
            std::to_string(port_) + "\r\nx-goog-api-key: " + token +
            "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        asio::write(socket_, asio::buffer(raw));
        http::response<http::string_body> answer;
        http::read(socket_, buffer_, answer);
        // A refused caller's connection closes after its answer.
        EXPECT_EQ(answer.keep_alive(), answer.result_int() == 200);
        return answer.result_int();
    }

private:
    std::uint16_t port_;
    asio::io_context io_;
    tcp::socket socket_;
    boost::beast::flat_buffer buffer_;
};

// Runs `script` in /bin/sh in a child process with $1.. = args; true when
// it exits with 0.
bool run_other_process(const char* script, const std::vector<std::string>& args) {
    std::vector<char*> argv{const_cast<char*>("sh"), const_cast<char*>("-c"),
                            const_cast<char*>(script), const_cast<char*>("sh")};
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t child = ::fork();
    if (child == 0) {
        ::execv("/bin/sh", argv.data());
        ::_exit(127);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string credentials_text(const std::string& token) {
    return "{\n  \"api-key\": \"sk-test-key\",\n  \"gateway-token\": \"" + token + "\"\n}\n";
}

class CredentialReads : public GatewayTest {
protected:
    fs::path file() const {
        return home.path() / "Library/Application Support/Kelvara Desktop/credentials.json";
    }
};

TEST_F(CredentialReads, AnotherProcessRewritingTheFileIsJudgedAtTheNextRequest) {
    struct Case {
        const char* name;
        const char* script;  // $1 the file, $2 its new content, $3 its modification time
    };
    const Case cases[] = {
        {"a new file renamed into place", "printf %s \"$2\" > \"$1.new\" && mv \"$1.new\" \"$1\""},
        {"renamed into place with the old size and modification time",
         "printf %s \"$2\" > \"$1.new\" && touch -m -d \"@$3\" \"$1.new\" && "
         "mv \"$1.new\" \"$1\""},
        {"rewritten in place with the old size and modification time",
         "printf %s \"$2\" > \"$1\" && touch -m -d \"@$3\" \"$1\""},
    };
    std::string current = token;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same length as the current token, so the file keeps its size.
        std::string next = current;
        next.back() = next.back() == 'A' ? 'B' : 'A';

        // Old enough that the gateway keeps the parsed file between requests.
        std::this_thread::sleep_for(50ms);
        Connection connection(port);
        ASSERT_EQ(connection.count_tokens(current), 200u);
        ASSERT_EQ(connection.count_tokens(current), 200u);

        struct stat before {};
        ASSERT_EQ(::stat(file().c_str(), &before), 0);
        std::string modified = std::to_string(before.st_mtim.tv_sec) + "." +
                               std::to_string(1'000'000'000 + before.st_mtim.tv_nsec).substr(1);
        ASSERT_TRUE(
            run_other_process(c.script, {file().native(), credentials_text(next), modified}));
        struct stat after {};
        ASSERT_EQ(::stat(file().c_str(), &after), 0);
        ASSERT_EQ(after.st_size, before.st_size);
        if (std::string(c.name).find("modification time") != std::string::npos) {
            ASSERT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
            ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        }

        EXPECT_EQ(connection.count_tokens(current), 401u);
        Connection again(port);
        EXPECT_EQ(again.count_tokens(next), 200u);
        current = next;
    }
}

// The app rewrites the credentials 100 times a second (each write synced to
// disk) while requests run one after another: none of them stalls behind the
// writes. The bound is one load cannot reach; that a read never takes the
// writers' lock is shown with a writer held inside its fsync in the secrets
// tests, and bench/gateway_vs_nginx.sh gives the figure.
TEST_F(CredentialReads, RequestsKeepTheirPaceWhileTheAppRewritesTheFile) {
    std::atomic<bool> writing = true;
    std::atomic<int> writes = 0;
    std::thread writer([&] {
        for (int i = 0; writing; ++i) {
            EXPECT_TRUE(secrets::set_secret(env, "rewrite-count", std::to_string(i)));
            ++writes;
            std::this_thread::sleep_for(10ms);
        }
    });
    std::vector<std::chrono::microseconds> latencies;
    Connection connection(port);
    auto until = std::chrono::steady_clock::now() + 3s;
    while (std::chrono::steady_clock::now() < until) {
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(connection.count_tokens(token), 200u);
        latencies.push_back(std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - start));
    }
    writing = false;
    writer.join();
    std::sort(latencies.begin(), latencies.end());
    auto p99 = latencies[latencies.size() * 99 / 100];
    EXPECT_GT(writes.load(), 50);
    EXPECT_LT(p99, 1000ms) << latencies.size() << " requests, " << writes << " writes";
}

}  // namespace
}  // namespace kelvara::test
