#include "update/download.hpp"

#include <curl/curl.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <new>
#include <optional>

#include "lib/close_on_exec_socket.hpp"
#include "lib/file_io.hpp"
#include "lib/os_error.hpp"
#include "lib/response_head.hpp"
#include "lib/version.hpp"
#include "update/sha256.hpp"

namespace kelvara::update {
namespace {

void init_curl_once() {
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    (void)initialised;
}

// One GET on its own easy handle. The body goes to `on_body`, which answers
// false to stop the transfer (its reason is then the caller's to keep).
class Transfer {
public:
    using BodyFn = std::function<bool(CURL*, std::string_view)>;

    Transfer() {
        init_curl_once();
        curl_ = curl_easy_init();
    }
    ~Transfer() {
        if (curl_) curl_easy_cleanup(curl_);
    }
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    bool ready() const { return curl_ != nullptr; }
    CURL* handle() const { return curl_; }

    // CURLE_OK, or the failure; `stopped()` tells whether on_body stopped it.
    CURLcode perform(const std::string& url, const FetchOptions& options, BodyFn on_body) {
        on_body_ = std::move(on_body);
        following_ = options.follow_redirects;
        curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl_, CURLOPT_ERRORBUFFER, error_);
        curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
        use_close_on_exec_sockets(curl_);
        curl_easy_setopt(curl_, CURLOPT_USERAGENT, std::string(kUserAgent).c_str());
        curl_easy_setopt(curl_, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl_, CURLOPT_HTTPGET, 1L);
        if (options.follow_redirects) {
            curl_easy_setopt(curl_, CURLOPT_FOLLOWLOCATION, 1L);
            curl_easy_setopt(curl_, CURLOPT_MAXREDIRS, 10L);
            curl_easy_setopt(curl_, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        } else {
            curl_easy_setopt(curl_, CURLOPT_FOLLOWLOCATION, 0L);
        }
        if (options.total_timeout.count() > 0)
            curl_easy_setopt(curl_, CURLOPT_TIMEOUT_MS,
                             static_cast<long>(options.total_timeout.count()));
        if (options.connect_timeout.count() > 0)
            curl_easy_setopt(curl_, CURLOPT_CONNECTTIMEOUT_MS,
                             static_cast<long>(options.connect_timeout.count()));
        if (options.read_timeout.count() > 0) {
            // Less than one byte a second for this long: the wait for data is over.
            curl_easy_setopt(curl_, CURLOPT_LOW_SPEED_LIMIT, 1L);
            curl_easy_setopt(curl_, CURLOPT_LOW_SPEED_TIME,
                             static_cast<long>(options.read_timeout.count()));
        }
        curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, &ResponseHead::curl_header);
        curl_easy_setopt(curl_, CURLOPT_HEADERDATA, &head_);
        curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &Transfer::on_write);
        curl_easy_setopt(curl_, CURLOPT_WRITEDATA, this);
        return curl_easy_perform(curl_);
    }

    bool stopped() const { return stopped_; }
    // What on_body threw when it did (the transfer then stopped), or "".
    const std::string& thrown() const { return thrown_; }
    // Whether the head of the final answer had arrived when the transfer
    // ended (a redirect being followed is not the final answer).
    bool head_arrived() const {
        if (!head_.complete || head_.status < 200) return false;
        return !(following_ && head_.status >= 300 && head_.status <= 399);
    }

    int status() const {
        long code = 0;
        curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &code);
        return static_cast<int>(code);
    }

    std::string error_text(CURLcode rc) const {
        return error_[0] ? std::string(error_) : std::string(curl_easy_strerror(rc));
    }

private:
    // Called from C: whatever on_body throws stops the transfer here and is
    // kept as its failure, never unwinding through libcurl.
    static std::size_t on_write(char* data, std::size_t size, std::size_t count,
                                void* user) noexcept {
        auto* self = static_cast<Transfer*>(user);
        std::size_t n = size * count;
        bool go_on = false;
        try {
            go_on = self->on_body_(self->curl_, std::string_view(data, n));
        } catch (const std::bad_alloc&) {
            self->thrown_ = "out of memory";
        } catch (const std::exception& e) {
            self->thrown_ = e.what();
        } catch (...) {
            self->thrown_ = "unexpected failure";
        }
        if (!go_on) {
            self->stopped_ = true;
            return 0;  // CURLE_WRITE_ERROR
        }
        return n;
    }

    CURL* curl_ = nullptr;
    char error_[CURL_ERROR_SIZE] = {0};
    ResponseHead head_;  // the last answer's; a followed redirect's until the next hop
    BodyFn on_body_;
    bool stopped_ = false;
    bool following_ = false;
    std::string thrown_;
};

// The body's way into the file: the checks on the head before the first
// byte, the cap, the running digest and the writes.
class FileSink {
public:
    FileSink(std::uint64_t max_bytes, const OpenTarget& open_target, FileDownload& result)
        : max_bytes_(max_bytes), open_target_(open_target), result_(result) {}

    ~FileSink() {
        if (fd_ >= 0) ::close(fd_);
    }

    // Runs once, before the first body byte or at the end of an empty body.
    bool begin(CURL* curl) {
        if (begun_) return result_.failure == FetchFailure::None;
        begun_ = true;
        long code = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
        result_.status = static_cast<int>(code);
        if (code < 200 || code > 299) return fail(FetchFailure::Status, "");
        curl_off_t declared = -1;
        curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
        if (declared >= 0 && static_cast<std::uint64_t>(declared) > max_bytes_)
            return fail(FetchFailure::TooLarge, "");
        Result<int> opened = open_target_();
        if (!opened) return fail(FetchFailure::Open, opened.error());
        fd_ = *opened;
        return true;
    }

    bool chunk(CURL* curl, std::string_view bytes) {
        if (!begin(curl)) return false;
        if (bytes.size() > max_bytes_ - result_.bytes) return fail(FetchFailure::TooLarge, "");
        result_.bytes += bytes.size();
        hasher_.update(bytes);
        if (int error = write_all(fd_, bytes); error != 0)
            return fail(FetchFailure::Write, os_error(error));
        return true;
    }

    // The end of a body that arrived whole.
    void finish(CURL* curl) {
        if (!begin(curl)) return;
        if (int error = full_sync(fd_); error != 0) {
            fail(FetchFailure::Flush, os_error(error));
            return;
        }
        int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0 && errno != EINTR) {
            fail(FetchFailure::Flush, os_error(errno));
            return;
        }
        result_.sha256 = hasher_.hex();
    }

private:
    bool fail(FetchFailure failure, std::string error) {
        if (result_.failure == FetchFailure::None) {
            result_.failure = failure;
            result_.error = std::move(error);
        }
        return false;
    }

    std::uint64_t max_bytes_;
    const OpenTarget& open_target_;
    FileDownload& result_;
    Sha256 hasher_;
    bool begun_ = false;
    int fd_ = -1;
};

}  // namespace

FetchedText fetch_text(const std::string& url, const FetchOptions& options, std::size_t max_bytes) {
    FetchedText result;
    Transfer transfer;
    if (!transfer.ready()) {
        result.failure = FetchFailure::Client;
        result.error = "cannot create a libcurl handle";
        return result;
    }
    bool over_cap = false;
    CURLcode rc = transfer.perform(url, options, [&](CURL*, std::string_view bytes) {
        if (bytes.size() > max_bytes - result.body.size()) {
            over_cap = true;
            return false;
        }
        result.body.append(bytes);
        return true;
    });
    result.status = transfer.status();
    if (over_cap) {
        // The transfer's handle, and the connection with it, go with `transfer`.
        result.failure = FetchFailure::TooLarge;
        result.body.clear();
        result.body.shrink_to_fit();
    } else if (!transfer.thrown().empty()) {
        result.failure = FetchFailure::Read;
        result.error = transfer.thrown();
    } else if (rc != CURLE_OK) {
        result.failure = transfer.head_arrived() ? FetchFailure::Read : FetchFailure::Send;
        result.error = transfer.error_text(rc);
    }
    return result;
}

FileDownload download_to_file(const std::string& url, const FetchOptions& options,
                              std::uint64_t max_bytes, const OpenTarget& open_target) {
    FileDownload result;
    Transfer transfer;
    if (!transfer.ready()) {
        result.failure = FetchFailure::Client;
        result.error = "cannot create a libcurl handle";
        return result;
    }
    FileSink sink(max_bytes, open_target, result);
    CURLcode rc = transfer.perform(
        url, options, [&](CURL* curl, std::string_view bytes) { return sink.chunk(curl, bytes); });
    if (transfer.stopped()) {
        // The sink recorded why, unless something in it threw.
        if (result.failure == FetchFailure::None) {
            result.status = transfer.status();
            result.failure = FetchFailure::Read;
            result.error = transfer.thrown();
        }
        return result;
    }
    if (rc != CURLE_OK) {
        result.status = transfer.status();
        result.failure = transfer.head_arrived() ? FetchFailure::Read : FetchFailure::Send;
        result.error = transfer.error_text(rc);
        return result;
    }
    sink.finish(transfer.handle());
    return result;
}

}  // namespace kelvara::update
