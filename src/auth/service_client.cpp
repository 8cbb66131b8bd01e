#include "auth/service_client.hpp"

#include <curl/curl.h>

#include <array>
#include <mutex>
#include <vector>

#include "lib/close_on_exec_socket.hpp"
#include "lib/response_head.hpp"
#include "lib/utf8.hpp"
#include "lib/version.hpp"

namespace kelvara::auth {
namespace {

// The process-wide libcurl state, created on first use and never freed:
// global initialisation, a share of DNS answers and TLS sessions, and a pool
// of idle easy handles. A handle keeps its live connections while it idles, so
// the next client that takes it reuses them. (libcurl's shared connection
// cache does not support concurrent threads; a pool of handles does.)
class CurlState {
public:
    static CurlState* instance() {
        static CurlState* state = [] {
            auto* s = new CurlState();
            if (!s->share_) {
                delete s;
                return static_cast<CurlState*>(nullptr);
            }
            return s;
        }();
        return state;
    }

    CURLSH* share() const { return share_; }

    // An idle handle (the most recently used first), or a new one; null when
    // libcurl cannot make one.
    CURL* take() {
        {
            std::lock_guard lock(pool_mutex_);
            if (!idle_.empty()) {
                CURL* handle = idle_.back();
                idle_.pop_back();
                return handle;
            }
        }
        return curl_easy_init();
    }

    void give_back(CURL* handle) {
        {
            std::lock_guard lock(pool_mutex_);
            if (idle_.size() < kMaxIdle) {
                idle_.push_back(handle);
                return;
            }
        }
        curl_easy_cleanup(handle);
    }

private:
    static constexpr std::size_t kMaxIdle = 8;

    CurlState() {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return;
        share_ = curl_share_init();
        if (!share_) return;
        curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &CurlState::lock);
        curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &CurlState::unlock);
        curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }

    // Called from C: a mutex that cannot be taken ends the process rather
    // than unwinding through libcurl.
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) noexcept {
        static_cast<CurlState*>(user)->share_mutexes_[index(data)].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) noexcept {
        static_cast<CurlState*>(user)->share_mutexes_[index(data)].unlock();
    }
    static std::size_t index(curl_lock_data data) noexcept {
        auto i = static_cast<std::size_t>(data);
        return i < CURL_LOCK_DATA_LAST ? i : 0;
    }

    CURLSH* share_ = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> share_mutexes_;
    std::mutex pool_mutex_;
    std::vector<CURL*> idle_;
};

// Where the body of one answer goes. libcurl calls on_body from C: nothing
// may be thrown through it, so a failed allocation stops the transfer like
// the cap does.
struct BodySink {
    std::string body;
    std::size_t max_bytes = 0;
    std::size_t received = 0;
    bool keep = true;
    bool over_cap = false;
    bool out_of_memory = false;

    static std::size_t on_body(char* data, std::size_t size, std::size_t count,
                               void* user) noexcept {
        auto* sink = static_cast<BodySink*>(user);
        std::size_t n = size * count;
        if (n > sink->max_bytes - sink->received) {
            sink->over_cap = true;
            return 0;  // CURLE_WRITE_ERROR: the transfer stops here
        }
        sink->received += n;
        if (!sink->keep) return n;
        try {
            sink->body.append(data, n);
        } catch (...) {
            sink->out_of_memory = true;
            return 0;
        }
        return n;
    }
};

struct HeaderList {
    curl_slist* list = nullptr;
    ~HeaderList() { curl_slist_free_all(list); }
    void add(const std::string& line) { list = curl_slist_append(list, line.c_str()); }
};

}  // namespace

struct ServiceClient::Handle {
    CURL* curl = nullptr;
    std::mutex mutex;  // one transfer at a time on this handle
    ~Handle() {
        if (curl) CurlState::instance()->give_back(curl);
    }
};

ServiceClient::ServiceClient(ClientOptions options, std::shared_ptr<Handle> handle)
    : options_(std::move(options)), handle_(std::move(handle)) {}

Result<ServiceClient> ServiceClient::create(ClientOptions options) {
    CurlState* state = CurlState::instance();
    if (!state) return err("http client failed: cannot initialise libcurl");
    auto handle = std::make_shared<Handle>();
    handle->curl = state->take();
    if (!handle->curl) return err("http client failed: cannot create a libcurl handle");
    return ServiceClient(std::move(options), std::move(handle));
}

Result<ServiceResponse> ServiceClient::send(const ServiceRequest& request) const {
    std::lock_guard lock(handle_->mutex);
    if (!handle_->curl) handle_->curl = CurlState::instance()->take();
    CURL* curl = handle_->curl;
    if (!curl) return err("cannot create a libcurl handle");
    curl_easy_reset(curl);
    if (CURLcode rc = curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str()); rc != CURLE_OK)
        return err(std::string(curl_easy_strerror(rc)));

    char error_text[CURL_ERROR_SIZE] = {0};
    BodySink sink;
    sink.max_bytes = options_.max_body_bytes;
    sink.keep = request.keep_body;
    ResponseHead head;
    HeaderList headers;

    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(curl, CURLOPT_SHARE, CurlState::instance()->share());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    use_close_on_exec_sockets(curl);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, std::string(kUserAgent).c_str());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.total_timeout.count()));
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, options_.max_redirects);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, options_.redirect_protocols.c_str());
    // The Authorization header stays with the host and port it was meant for.
    curl_easy_setopt(curl, CURLOPT_UNRESTRICTED_AUTH, 0L);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &ResponseHead::curl_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &head);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &BodySink::on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);

    if (request.bearer) headers.add("Authorization: Bearer " + *request.bearer);
    // Bodies over 1 MiB would otherwise wait for "100 Continue" first.
    headers.add("Expect:");
    if (request.json_body) {
        headers.add("Content-Type: application/json");
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.json_body->size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.json_body->data());
        if (request.method != "POST")
            curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    } else if (request.method == "GET") {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else {
        // No body and no content type.
        if (request.method == "POST") {
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, 0L);
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "");
            headers.add("Content-Type:");
        }
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);

    CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // The handle goes back to the pool: nothing may point at this call's
    // buffers any more. Its live connections stay.
    curl_easy_reset(curl);

    if (sink.over_cap || sink.out_of_memory) {
        // The rest of that body is still on its way: the handle goes, and
        // its connections with it, rather than back to the pool.
        curl_easy_cleanup(curl);
        handle_->curl = nullptr;
        if (sink.out_of_memory) return err("out of memory while reading the answer");
        if (request.keep_body)
            return err("the answer is larger than " +
                       std::to_string(options_.max_body_bytes / (1024 * 1024)) + " MiB");
        return ServiceResponse{head.status, ""};
    }
    if (rc == CURLE_OK) {
        repair_utf8(sink.body);
        return ServiceResponse{static_cast<int>(status), std::move(sink.body)};
    }
    // The head of the final answer arrived and then reading failed: the answer
    // stands, with an empty body. A redirect's head means the next hop failed.
    bool followed_redirect = head.status >= 300 && head.status <= 399 && head.has_location;
    if (head.complete && head.status >= 200 && !followed_redirect)
        return ServiceResponse{head.status, ""};
    std::string text = error_text[0] ? std::string(error_text) : curl_easy_strerror(rc);
    return err(text);
}

}  // namespace kelvara::auth
