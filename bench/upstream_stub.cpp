// A fast stand-in for the service, for the gateway benchmarks: an HTTP/1.1
// server on 127.0.0.1 with one epoll loop per thread (SO_REUSEPORT), keep-
// alive, and canned answers written with one writev each, so that it is
// never what a benchmark measures.
//
//   POST /api/v1/messages          {"stream":true,...}  Anthropic SSE stream
//   POST /api/v1/chat/completions  {"stream":true,...}  chat-completions SSE stream
//   POST /api/desktop/keys/ensure                       the API key "sk-bench"
//   anything else                                      a 1 KiB JSON body
//
// A request body naming the model "stub-N" asks for a stream of about N bytes
// (default --stream-bytes); streams are chunked, 16 KiB of whole events per
// chunk. The first line on standard output is the base URL.
//
//   bench_upstream_stub [--port P] [--threads N] [--stream-bytes N] [--max-stream-bytes N]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

// A whole prebuilt answer body: any prefix of `chunks` that ends at an entry of `ends`, followed
// by `tail`, is a complete chunked body. That lets each stream answer point into this one shared
// buffer.
struct Stream {
    std::string chunks;             // whole chunks, each "size\r\n<events>\r\n"
    std::vector<std::size_t> ends;  // where each chunk ends in `chunks`
    std::string tail;               // closing events as one chunk, and the last chunk
};

// Frames one HTTP/1.1 chunk with its size in hex: 16390 bytes of events become "4006\r\n" + events
// + "\r\n".
std::string chunk(const std::string& data) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    return size + data + "\r\n";
}

// Adds events until `max_bytes` of event text has been produced, and closes a chunk each time at
// least 16384 bytes are pending. A chunk therefore holds only whole events and is slightly over 16
// KiB. The remainder becomes one last shorter chunk. With `max_bytes` of 0 there are no chunks,
// and the answer is the head and tail alone.
Stream build_stream(std::size_t max_bytes, bool anthropic) {
    static const char* words[] = {"Hello",  " world", ",",   " the",    " quick",
                                  " brown", " fox",   "\\n", " \u00e9", " \u65e5\u672c"};
    Stream s;
    std::string pending;
    std::size_t produced = 0;
    for (std::size_t i = 0; produced < max_bytes; ++i) {
        std::string event;
        if (anthropic) {
            event = std::string(
                        "event: content_block_delta\ndata: {\"type\":\"content_block_delta\","
                        "\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"") +
                    words[i % 10] + "\"}}\n\n";
        } else {
            event = std::string(
                        "data: {\"id\":\"chatcmpl-bench\",\"object\":\"chat.completion."
                        "chunk\",\"created\":1767225600,\"model\":\"gemini-bench\","
                        "\"choices\":[{\"index\":0,\"delta\":{\"content\":\"") +
                    words[i % 10] + "\"},\"finish_reason\":null}]}\n\n";
        }
        pending += event;
        produced += event.size();
        if (pending.size() >= 16384) {
            s.chunks += chunk(pending);
            s.ends.push_back(s.chunks.size());
            pending.clear();
        }
    }
    if (!pending.empty()) {
        s.chunks += chunk(pending);
        s.ends.push_back(s.chunks.size());
    }
    std::string closing =
        anthropic ? "event: message_delta\ndata: {\"type\":\"message_delta\",\"delta\":"
                    "{\"stop_reason\":\"end_turn\"},\"usage\":{\"output_tokens\":99}}\n\n"
                    "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n"
                  : "data: {\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"stop\"}],"
                    "\"usage\":{\"prompt_tokens\":9,\"completion_tokens\":99}}\n\ndata: [DONE]\n\n";
    // The closing events as one chunk, then the zero-size chunk that ends a chunked body.
    s.tail = chunk(closing) + "0\r\n\r\n";
    return s;
}

// The globals below are built in main before any thread serves, and are only read afterwards. The
// iovecs in Conn point straight into them.
const std::string kStreamHead =
    "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
    "Transfer-Encoding: chunked\r\n\r\n";
std::string g_json_answer;
std::string g_ensure_answer;  // what the app's own key provisioning stores
Stream g_anthropic, g_chat;
std::size_t g_default_bytes = 1 << 20;

// Per-connection state, owned through the epoll event's pointer. `in` holds unparsed request bytes
// and `out` holds up to three iovecs of an answer not yet written. `writing` records whether
// EPOLLOUT is currently registered.
struct Conn {
    int fd;
    std::string in;
    iovec out[3];
    int out_count = 0;
    bool writing = false;
    bool close_after = false;  // the request said "Connection: close"
};

// The answer to the request at the front of `in`, or false when it is not whole yet.
bool take_request(Conn& c) {
    // Requests are parsed only once the whole head is in. Only Content-Length and "Connection:
    // close" are read from it, with the header names matched without regard to case.
    std::size_t head_end = c.in.find("\r\n\r\n");
    if (head_end == std::string::npos) return false;
    std::string_view head(c.in.data(), head_end);
    std::size_t length = 0;
    for (std::size_t at = 0; at < head.size();) {
        std::size_t eol = head.find("\r\n", at);
        if (eol == std::string_view::npos) eol = head.size();
        std::string_view line = head.substr(at, eol - at);
        if (line.size() > 15 && strncasecmp(line.data(), "content-length:", 15) == 0)
            length = std::strtoul(std::string(line.substr(15)).c_str(), nullptr, 10);
        if (line.size() >= 17 && strncasecmp(line.data(), "connection: close", 17) == 0)
            c.close_after = true;
        at = eol + 2;
    }
    // A request without Content-Length counts as having an empty body.
    std::size_t total = head_end + 4 + length;
    if (c.in.size() < total) return false;
    std::string_view body(c.in.data() + head_end + 4, length);
    bool stream = body.find("\"stream\":true") != std::string_view::npos ||
                  body.find("\"stream\": true") != std::string_view::npos;
    const Stream* s = nullptr;
    if (stream && head.find(" /api/v1/messages ") != std::string_view::npos) s = &g_anthropic;
    if (stream && head.find(" /api/v1/chat/completions ") != std::string_view::npos) s = &g_chat;
    // `ends` is searched for the first chunk end at or past the requested size; if none is, all
    // chunks go. With chunk ends near 16.5k, 33k and 49.5k, a request for 40000 bytes sends the
    // first three.
    if (s) {
        std::size_t want = g_default_bytes;
        if (auto at = body.find("\"stub-"); at != std::string_view::npos)
            want = std::strtoull(std::string(body.substr(at + 6, 20)).c_str(), nullptr, 10);
        std::size_t used = 0;
        for (std::size_t end : s->ends) {
            used = end;
            if (end >= want) break;
        }
        c.out[0] = {const_cast<char*>(kStreamHead.data()), kStreamHead.size()};
        c.out[1] = {const_cast<char*>(s->chunks.data()), used};
        c.out[2] = {const_cast<char*>(s->tail.data()), s->tail.size()};
        c.out_count = 3;
    } else {
        const std::string& answer = head.find(" /api/desktop/keys/ensure ") != std::string_view::npos
                                        ? g_ensure_answer
                                        : g_json_answer;
        c.out[0] = {const_cast<char*>(answer.data()), answer.size()};
        c.out_count = 1;
    }
    // Removes exactly this request, so a pipelined request after it stays in `in` for the next
    // call.
    c.in.erase(0, total);
    return true;
}

// Writes what it can; false when the connection failed (an answer that
// is only partly out stays in `out`).
bool flush(Conn& c) {
    // On a short write, whole iovecs that went out are dropped and the first remaining one is
    // advanced. For example, with lengths 100, 5000 and 50, a write of 2000 leaves two entries,
    // the first starting 1900 bytes in with 3100 left.
    while (c.out_count > 0) {
        ssize_t n = ::writev(c.fd, c.out, c.out_count);
        if (n < 0) {
            if (errno == EINTR) continue;
            // EAGAIN means the socket is full. That counts as success: the rest waits for
            // EPOLLOUT. Any other error, such as EPIPE once SIGPIPE is ignored, ends the
            // connection.
            return errno == EAGAIN;
        }
        std::size_t left = static_cast<std::size_t>(n);
        int i = 0;
        while (i < c.out_count && left >= c.out[i].iov_len) left -= c.out[i++].iov_len;
        for (int j = i; j < c.out_count; ++j) c.out[j - i] = c.out[j];
        c.out_count -= i;
        if (c.out_count > 0) {
            c.out[0].iov_base = static_cast<char*>(c.out[0].iov_base) + left;
            c.out[0].iov_len -= left;
        }
    }
    return true;
}

// SO_REUSEPORT lets each worker thread bind its own listener on the same port, so the kernel
// spreads new connections over the threads' epoll loops.
int listen_on(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd, 4096) != 0) {
        std::perror("bind");
        std::exit(1);
    }
    return fd;
}

void serve(int listener) {
    int ep = ::epoll_create1(0);
    epoll_event ev{};
    ev.events = EPOLLIN;
    // A null data pointer marks the listener; every connection's event carries its Conn instead.
    ev.data.ptr = nullptr;
    ::epoll_ctl(ep, EPOLL_CTL_ADD, listener, &ev);
    epoll_event events[256];
    char buffer[65536];
    for (;;) {
        int n = ::epoll_wait(ep, events, 256, -1);
        for (int i = 0; i < n; ++i) {
            if (!events[i].data.ptr) {
                // Accepts until accept4 fails, which for a nonblocking listener includes having no
                // more connections pending.
                for (;;) {
                    int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK);
                    if (fd < 0) break;
                    int one = 1;
                    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                    // Conn is allocated here and deleted only when the connection ends, below.
                    auto* c = new Conn{fd, {}, {}, 0, false};
                    epoll_event cev{};
                    cev.events = EPOLLIN | EPOLLRDHUP;
                    cev.data.ptr = c;
                    ::epoll_ctl(ep, EPOLL_CTL_ADD, fd, &cev);
                }
                continue;
            }
            auto* c = static_cast<Conn*>(events[i].data.ptr);
            bool alive = true;
            if (events[i].events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
                for (;;) {
                    ssize_t got = ::read(c->fd, buffer, sizeof buffer);
                    if (got > 0) {
                        c->in.append(buffer, static_cast<std::size_t>(got));
                        // A read shorter than the buffer is taken to mean the socket is drained.
                        // The epoll registration is level-triggered, so any bytes still left raise
                        // another event.
                        if (static_cast<std::size_t>(got) < sizeof buffer) break;
                        continue;
                    }
                    if (got < 0 && (errno == EAGAIN || errno == EINTR)) break;
                    alive = false;  // closed or failed
                    break;
                }
            }
            // Finishes an earlier partial answer before any new request is taken.
            if (alive && c->writing && !flush(*c)) alive = false;
            // Answers pipelined requests one at a time, and only while nothing is left to write,
            // because `out` holds a single answer. A "Connection: close" request stops the loop
            // after its answer.
            while (alive && c->out_count == 0 && !c->close_after && take_request(*c))
                alive = flush(*c);
            // The connection is closed only once the answer to a "Connection: close" request has
            // gone out completely.
            if (alive && c->close_after && c->out_count == 0) alive = false;
            bool want_out = alive && c->out_count > 0;
            // EPOLLOUT is registered only while output is pending; left registered on an idle
            // socket it would wake the loop on every wait.
            if (alive && want_out != c->writing) {
                c->writing = want_out;
                epoll_event cev{};
                cev.events = EPOLLIN | EPOLLRDHUP | (want_out ? EPOLLOUT : 0u);
                cev.data.ptr = c;
                ::epoll_ctl(ep, EPOLL_CTL_MOD, c->fd, &cev);
            }
            if (!alive) {
                ::close(c->fd);
                delete c;
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Ignored so that a write to a peer that has gone away returns an error instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);
    int port = 0;
    unsigned threads = 2;
    std::size_t max_bytes = 64u << 20;
    // Flags come in name/value pairs. Unknown names are skipped, and a trailing name with no value
    // is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string flag = argv[i];
        if (flag == "--port")
            port = std::atoi(argv[i + 1]);
        else if (flag == "--threads")
            threads = static_cast<unsigned>(std::atoi(argv[i + 1]));
        else if (flag == "--stream-bytes")
            g_default_bytes = std::strtoull(argv[i + 1], nullptr, 10);
        else if (flag == "--max-stream-bytes")
            max_bytes = std::strtoull(argv[i + 1], nullptr, 10);
    }
    std::string body =
        "{\"id\":\"msg_bench\",\"type\":\"message\",\"role\":\"assistant\","
        "\"model\":\"claude-bench\",\"content\":[{\"type\":\"text\",\"text\":\"";
    std::string end =
        "\"}],\"stop_reason\":\"end_turn\",\"usage\":{\"input_tokens\":9,"
        "\"output_tokens\":99}}";
    // Pads the text with 'x' so that the JSON body is exactly 1024 bytes.
    body += std::string(1024 - body.size() - end.size(), 'x') + end;
    g_json_answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n" + body;
    std::string ensure =
        "{\"key\":\"sk-bench\",\"keyMasked\":\"sk-b...ench\",\"keyType\":\"desktop\","
        "\"created\":false,\"spendLimit\":{\"enabled\":false,\"limitUsd\":null,"
        "\"spentUsd\":0,\"reached\":false,\"resetAt\":null}}";
    g_ensure_answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                      std::to_string(ensure.size()) + "\r\n\r\n" + ensure;
    // Both streams are built at their full `max_bytes` once, here; each request then sends only a
    // prefix of one.
    g_anthropic = build_stream(max_bytes, true);
    g_chat = build_stream(max_bytes, false);

    // With port 0 the first listener gets a free port. getsockname reads it, so the other threads
    // can bind that same port.
    int first = listen_on(port);
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    ::getsockname(first, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    std::vector<std::thread> workers;
    for (unsigned t = 1; t < threads; ++t) workers.emplace_back(serve, listen_on(port));
    // The base URL is the first line on standard output and is flushed at once, so a process
    // reading the pipe sees it before serving starts.
    std::printf("http://127.0.0.1:%d\n", port);
    std::fflush(stdout);
    // The main thread serves the first listener itself and never returns.
    serve(first);
}
