// What one upstream request costs the client itself (run by hand): the same
// 1 KiB JSON POST sent again and again over one kept-alive connection to the
// upstream stub, by libcurl (an easy handle reused, as the multi interface
// would drive it) and by a Beast HTTP/1.1 client. Prints microseconds per
// request and CPU microseconds per request of this process.
//
//   build/bench_upstream_client_cost URL [requests]
#include <curl/curl.h>
#include <sys/resource.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <string>

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using Clock = std::chrono::steady_clock;

// Adds the user and system CPU time of the whole process, in seconds and microseconds, into one
// figure in microseconds. Differences between two calls give the CPU spent between them.
double cpu_us() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 + usage.ru_utime.tv_usec +
           usage.ru_stime.tv_usec;
}

// One fixed request body of about 1 KiB: 960 'x' characters inside a minimal messages request.
// Both clients send these same bytes.
const std::string kBody = std::string("{\"model\":\"claude-bench\",\"messages\":[{\"content\":\"") +
                          std::string(960, 'x') + "\",\"role\":\"user\"}]}";

// libcurl's write callback, which appends each piece of the answer to the std::string passed as
// write data. It must return `size * count`, because any other value makes libcurl abort the
// transfer.
size_t keep(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// Divides the elapsed wall time and CPU time by `n` to give per-request figures; `bytes` is the
// body size of the last answer only.
void report(const char* name, int n, Clock::time_point started, double cpu_started,
            std::size_t bytes) {
    double wall = std::chrono::duration<double, std::micro>(Clock::now() - started).count();
    std::printf("%-8s %7.1f us/request wall, %7.1f us/request CPU (%zu body bytes)\n", name,
                wall / n, (cpu_us() - cpu_started) / n, bytes);
}

void with_curl(const std::string& url, int n) {
    CURL* easy = curl_easy_init();
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "Authorization: Bearer sk-bench");
    headers = curl_slist_append(headers, "Content-Type: application/json");
    // An empty "Expect:" header keeps libcurl from waiting for a 100-continue before it sends the
    // body.
    headers = curl_slist_append(headers, "Expect:");
    std::string body;
    curl_easy_setopt(easy, CURLOPT_URL, (url + "/api/v1/messages").c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    // libcurl does not copy POSTFIELDS, so the body must outlive every perform; kBody is a global,
    // so it does.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, kBody.c_str());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(kBody.size()));
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &keep);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
    // This untimed first call opens the connection. The timed loop then reuses the handle's
    // kept-alive connection.
    curl_easy_perform(easy);  // connects
    auto started = Clock::now();
    double cpu = cpu_us();
    for (int i = 0; i < n; ++i) {
        // Cleared on each pass so that `body.size()` reports one answer, not all of them.
        body.clear();
        curl_easy_perform(easy);
    }
    report("libcurl", n, started, cpu, body.size());
    curl_slist_free_all(headers);
    curl_easy_cleanup(easy);
}

void with_beast(const std::string& url, int n) {
    std::string host_port = url.substr(url.find("//") + 2);
    std::string host = host_port.substr(0, host_port.find(':'));
    std::string port = host_port.substr(host_port.find(':') + 1);
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    asio::ip::tcp::resolver resolver(io);
    asio::connect(socket, resolver.resolve(host, port));
    socket.set_option(asio::ip::tcp::no_delay(true));
    boost::beast::flat_buffer buffer;
    std::size_t bytes = 0;
    // Builds and sends a fresh HTTP/1.1 request each time, which keeps the connection alive by
    // default. `prepare_payload` sets Content-Length. `buffer` outlives each call, so bytes read
    // past one response remain for the next.
    auto one = [&] {
        http::request<http::string_body> request(http::verb::post, "/api/v1/messages", 11);
        request.set(http::field::host, host_port);
        request.set(http::field::authorization, "Bearer sk-bench");
        request.set(http::field::content_type, "application/json");
        request.body() = kBody;
        request.prepare_payload();
        http::write(socket, request);
        http::response<http::string_body> response;
        http::read(socket, buffer, response);
        bytes = response.body().size();
    };
    // An untimed request, matching the untimed first perform of the libcurl run.
    one();
    auto started = Clock::now();
    double cpu = cpu_us();
    for (int i = 0; i < n; ++i) one();
    report("beast", n, started, cpu, bytes);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s URL [requests]\n", argv[0]);
        return 2;
    }
    int n = argc > 2 ? std::atoi(argv[2]) : 20000;
    // Called once, before any easy handle is created in `with_curl`.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // Three alternating rounds, so that warm-up and drift show up as differences between rounds
    // rather than being charged to one client.
    for (int round = 0; round < 3; ++round) {
        with_curl(argv[1], n);
        with_beast(argv[1], n);
    }
}
