/*
 * Runs a background thread that keeps a set of non-blocking loopback connections open against a
 * server and feeds each one according to a CrowdPlan. Each connection gets the opening, then
 * filler taken from a pre-built block until the byte total or the fill time is reached, then
 * optional trickles. Each round, run() reopens closed slots, works out which poll events each slot
 * needs, polls for up to 20 ms, and then reads answers or sends what is due. held_, closed_ and
 * sent_ are atomics that other threads read, and answers_ is shared under mutex_. The static
 * helpers build request heads for plans.
 */
#include "support/crowd.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string_view>

namespace kelvara::test {
namespace {

using namespace std::chrono_literals;

// The size the repeated filler block grows to, so that one send can push up to 64 KiB of filler
// instead of one filler copy at a time.
constexpr std::size_t kBlock = 64 * 1024;

}  // namespace

// block_ is built before the thread starts, because run() reads it without a lock. A 10-byte
// filler is repeated 6554 times, giving 65540 bytes. An empty filler leaves block_ empty, and
// send_due then treats the opening as the whole payload.
Crowd::Crowd(std::uint16_t port, std::size_t connections, CrowdPlan plan)
    : port_(port), plan_(std::move(plan)), slots_(connections) {
    if (!plan_.filler.empty()) {
        while (block_.size() < kBlock) block_ += plan_.filler;
    }
    // Started last, so every member run() touches is already set up.
    thread_ = std::thread([this] { run(); });
}

// Delegates with the one-byte filler "x" and a total of the opening's size plus body_bytes, so the
// filler stops exactly at the body's end. reads keeps its default, so the first answer ends a
// connection.
Crowd::Crowd(std::uint16_t port, std::size_t connections, std::string opening,
             std::size_t body_bytes)
    : Crowd(port, connections, CrowdPlan{opening, "x", opening.size() + body_bytes}) {}

// stop_ is set and the thread joined before any descriptor is closed, so none is closed while
// run() may still poll or send on it; run() sees stop_ within one 20 ms poll.
Crowd::~Crowd() {
    stop_ = true;
    thread_.join();
    for (Slot& slot : slots_) {
        if (slot.fd >= 0) ::close(slot.fd);
    }
}

// Checks held_ every 10 ms; held_ is what run() counted in its last round, so it can lag by one
// round.
bool Crowd::wait_held(std::size_t n) const {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (held_.load() < n) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

std::string Crowd::text() const {
    // Shifting right by 20 bits gives whole MiB, rounded down: 3,500,000 bytes shows as 3.
    std::string text = std::to_string(sent_.load() >> 20) + " MiB sent; answers:";
    std::lock_guard lock(mutex_);
    if (answers_.empty()) text += " none";
    for (const auto& [status, count] : answers_) {
        text += " " + status + " x" + std::to_string(count);
    }
    return text;
}

// Ends in the middle of a field name with no line end, so the server's head parser keeps waiting
// for more.
std::string Crowd::partial_head() {
    return "POST /v1/messages HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Ty";
}

// room is the space the padding fields share: bytes minus start minus the final CRLF. Each field
// takes exactly its share as name, 'p' padding and CRLF, so each share must exceed its name plus
// 2. With bytes 100, start 40 and 3 fields, room is 58; the first two fields take 19, the last
// takes 20, and the head is 40 + 58 + 2 = 100 bytes.
std::string Crowd::padded_head(const std::string& start, std::size_t bytes, std::size_t fields) {
    std::string head = start;
    const std::size_t room = bytes - start.size() - 2;  // the blank line ends the head
    for (std::size_t i = 0; i < fields; ++i) {
        char name[24];
        // snprintf returns the length it wrote, e.g. 9 for "X-Pad-0: ".
        auto length = static_cast<std::size_t>(std::snprintf(name, sizeof name, "X-Pad-%zu: ", i));
        // The last field takes what the division leaves over.
        std::size_t each = i + 1 < fields ? room / fields : room - room / fields * (fields - 1);
        head.append(name, length);
        head.append(each - length - 2, 'p');
        head += "\r\n";
    }
    return head + "\r\n";
}

// Content-Length is only announced here; how much body actually follows is up to the plan that
// uses this head.
std::string Crowd::body_head(std::size_t length) {
    return "POST /v1/messages HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
           "application/json\r\nContent-Length: " +
           std::to_string(length) + "\r\n\r\n";
}

// On a non-blocking socket, connect normally fails with EINPROGRESS, which counts as success here;
// completion or failure shows up later as poll events on the socket.
bool connect_loopback(int fd, std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ||
           errno == EINPROGRESS;
}

// A non-blocking connection under way to 127.0.0.1:port, or -1. The buffer
// and segment sizes are set before the connection is made, so that the
// handshake already offers them.
int Crowd::open_connection() const {
    // SOCK_CLOEXEC keeps these descriptors from being inherited across exec.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // The setsockopt results are not checked, so a size the kernel refuses leaves the default in
    // place.
    if (plan_.receive_buffer > 0) {
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &plan_.receive_buffer, sizeof plan_.receive_buffer);
    }
    if (plan_.segment_size > 0) {
        ::setsockopt(fd, IPPROTO_TCP, TCP_MAXSEG, &plan_.segment_size, sizeof plan_.segment_size);
    }
    // Closed here because connect_loopback leaves the socket open on failure.
    if (!connect_loopback(fd, port_)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Keyed by the status text, so "(part)" and each distinct three-character status are counted
// separately.
void Crowd::count_answer(const std::string& status) {
    std::lock_guard lock(mutex_);
    ++answers_[status];
}

// Returns false only on end of stream (recv gives 0) or a hard error; no data yet, EAGAIN or EINTR
// keep the connection.
bool Crowd::read_answers(Slot& slot) {
    static constexpr std::string_view kStatusLine = "HTTP/1.1 ";
    char block[16 * 1024];
    ssize_t n = ::recv(slot.fd, block, sizeof block, MSG_DONTWAIT);
    if (n == 0) return false;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    // Status lines, one of which may have been cut by the last read: what
    // is carried over is too short to hold a whole one, so none is counted
    // twice.
    std::string text = slot.carry + std::string(block, static_cast<std::size_t>(n));
    // A countable match needs the 9-byte prefix plus 3 status characters, 12 bytes in all.
    const std::size_t whole = kStatusLine.size() + 3;
    for (std::size_t at = text.find(kStatusLine);
         at != std::string::npos && at + whole <= text.size();
         at = text.find(kStatusLine, at + 1)) {
        count_answer(text.substr(at + kStatusLine.size(), 3));
    }
    // Keeps at most 11 bytes. If the text ends in "HTTP/1.1 20", those 11 bytes carry over, the
    // next read adds "0 OK", and that status is counted then. A whole 12-byte match never fits in
    // the carry, so a status already counted is never seen again.
    slot.carry = text.substr(text.size() - std::min(text.size(), whole - 1));
    return true;
}

// Works in three phases: opening bytes, then filler from block_, then trickles once the slot is
// filled. slot.sent counts opening and filler bytes only.
bool Crowd::send_due(std::size_t i, Clock::time_point now, bool filling_time) {
    Slot& slot = slots_[i];
    const std::size_t opening = plan_.opening.size();
    // A bytes value below the opening's size is raised to it, so the opening always goes out
    // whole.
    const std::uint64_t total = std::max<std::uint64_t>(plan_.bytes, opening);
    ssize_t n = 0;
    if (!slot.filled) {
        if (slot.sent < opening) {
            n = ::send(slot.fd, plan_.opening.data() + slot.sent, opening - slot.sent,
                       MSG_NOSIGNAL | MSG_DONTWAIT);
        } else if (!block_.empty()) {
            // at is the offset inside the current filler copy, so sending from block_ + at keeps
            // the pattern unbroken: with a 10-byte filler and 25 filler bytes already sent, at is
            // 5.
            std::size_t at = (slot.sent - opening) % plan_.filler.size();
            std::size_t left = static_cast<std::size_t>(
                std::min<std::uint64_t>(total - slot.sent, block_.size() - at));
            // Past its time, the filler stops at the end of the one under way.
            if (!filling_time) left = std::min(left, plan_.filler.size() - at);
            n = ::send(slot.fd, block_.data() + at, left, MSG_NOSIGNAL | MSG_DONTWAIT);
        } else {
            slot.sent = total;
        }
        if (n > 0) slot.sent += static_cast<std::uint64_t>(n);
    } else if (!plan_.trickle.empty() && (slot.trickle_sent > 0 || now >= slot.next_trickle)) {
        n = ::send(slot.fd, plan_.trickle.data() + slot.trickle_sent,
                   plan_.trickle.size() - slot.trickle_sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) slot.trickle_sent += static_cast<std::size_t>(n);
        if (slot.trickle_sent == plan_.trickle.size()) {
            slot.trickle_sent = 0;
            // The next due time steps one period from the last due time, not from now, so trickles
            // keep their spacing; taking the max with now stops one late send from bursting all
            // the missed ones. With a 1000 ms period, due at 5000 and finished at 7500, the next
            // is due at 7500, not 6000.
            slot.next_trickle = std::max(slot.next_trickle + plan_.trickle_every, now);
        }
    }
    if (n > 0) sent_ += static_cast<std::uint64_t>(n);
    // A send of 0 or more bytes, or a would-block or interrupt, keeps the connection; any other
    // error ends it.
    return n >= 0 || errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

void Crowd::run() {
    const std::size_t opening = plan_.opening.size();
    const std::uint64_t total = std::max<std::uint64_t>(plan_.bytes, opening);
    std::vector<pollfd> polled;
    std::vector<std::size_t> which;
    while (!stop_) {
        const Clock::time_point now = Clock::now();
        // A fill_for of 0 means no time limit.
        const bool filling_time = plan_.fill_for.count() == 0 || now - started_ < plan_.fill_for;
        std::size_t open_now = 0;
        polled.clear();
        which.clear();
        for (std::size_t i = 0; i < slots_.size(); ++i) {
            Slot& slot = slots_[i];
            // A closed slot is reset and reopened in the same round, so a connection the server
            // drops is back within one round; a failed open is tried again next round.
            if (slot.fd < 0) {
                slot = Slot{};
                slot.fd = open_connection();
                if (slot.fd < 0) continue;
            }
            // Counts connections still being set up as well as connected ones.
            ++open_now;
            // A slot is between fillers when it is past the opening and on a whole-filler
            // boundary; after the fill time, slots are marked filled only there, so no filler is
            // cut short. With an empty filler, any point after the opening counts.
            bool between_fillers =
                slot.sent >= opening &&
                (plan_.filler.empty() || (slot.sent - opening) % plan_.filler.size() == 0);
            // Slot i's first trickle is due (i+1)/n of a period after filling: with 4 slots and
            // 1000 ms, at 250, 500, 750 and 1000 ms.
            if (!slot.filled && (slot.sent >= total || (!filling_time && between_fillers))) {
                slot.filled = true;
                // The connections' trickles spread over one period.
                slot.next_trickle = now + plan_.trickle_every * (i + 1) / slots_.size();
            }
            // Without reads, POLLRDHUP still reports the server's close, while leaving out POLLIN
            // keeps unread answers from waking poll in every round.
            short events = plan_.reads ? POLLIN : POLLRDHUP;
            bool trickle_due = slot.filled && !plan_.trickle.empty() &&
                               (slot.trickle_sent > 0 || now >= slot.next_trickle);
            // POLLOUT is asked for only while something is due; otherwise a writable socket would
            // wake poll at once in every round.
            if (!slot.filled || trickle_due) events |= POLLOUT;
            polled.push_back({slot.fd, events, 0});
            which.push_back(i);
        }
        held_ = open_now;
        // The 20 ms timeout bounds how late stop_ and trickle due times are noticed; a timeout or
        // error just starts the next round.
        if (::poll(polled.data(), polled.size(), 20) <= 0) continue;
        for (std::size_t k = 0; k < polled.size(); ++k) {
            // which maps each poll entry back to its slot, because slots that failed to open were
            // skipped.
            Slot& slot = slots_[which[k]];
            short got = polled[k].revents;
            bool ended = (got & (POLLERR | POLLHUP | POLLRDHUP)) != 0;
            if (plan_.reads && plan_.keeps_reading && (got & POLLIN)) {
                ended = ended || !read_answers(slot);
            } else if (plan_.reads && (got & POLLIN)) {
                // Without keeps_reading, the first bytes read are taken as an answer's start:
                // bytes 9 to 11 of "HTTP/1.1 200 OK" are the status, and fewer than 12 bytes count
                // as "(part)".
                char head[4096];
                ssize_t n = ::recv(slot.fd, head, sizeof head, MSG_DONTWAIT);
                if (n > 0) {
                    // An answer: the server is done with this caller.
                    count_answer(n >= 12 ? std::string(head + 9, 3) : std::string("(part)"));
                }
                // Any completed read, even end of stream, ends the connection; only a would-block
                // or interrupt keeps it.
                ended = ended || n >= 0 || (errno != EAGAIN && errno != EINTR);
            }
            // Sends use a fresh time, so trickle due times are measured at the moment of sending.
            if (!ended && (got & POLLOUT)) ended = !send_due(which[k], Clock::now(), filling_time);
            // Every ended connection counts in closed_, whether the end came from poll flags, a
            // read, or a failed send.
            if (ended) {
                ::close(slot.fd);
                slot.fd = -1;
                ++closed_;
            }
        }
    }
}

}  // namespace kelvara::test
