#include "proxy/connection_table.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <vector>

namespace kelvara::proxy {

namespace asio = boost::asio;
namespace beast = boost::beast;
using namespace std::chrono_literals;

ConnectionTable::Slot::~Slot() {
    table_->release(*entry_);
}

void ConnectionTable::Slot::stand(Standing standing) {
    if (entry_->standing == standing) return;
    entry_->standing = standing;
    table_->requeue(entry_);
}

void ConnectionTable::Slot::heard() {
    // Kept-alive connections stay in the order they fell idle: bytes from
    // one are its next request, and it serves that very soon.
    if (entry_->standing == Standing::NotLetIn) table_->requeue(entry_);
}

void ConnectionTable::Slot::waiting_for_head(std::function<bool()> unread_head) {
    entry_->unread_head = std::move(unread_head);
}

std::unique_ptr<ConnectionTable::Slot> ConnectionTable::open(
    const std::shared_ptr<beast::tcp_stream>& stream) {
    auto entry = std::make_shared<Entry>();
    entry->stream = stream;
    entry->executor = stream->get_executor();
    {
        std::lock_guard lock(mutex_);
        ++live_;
    }
    // Not yet on its own thread: nothing else knows of the entry so far.
    requeue(entry);
    return std::unique_ptr<Slot>(new Slot(shared_from_this(), std::move(entry)));
}

std::size_t ConnectionTable::live() {
    std::lock_guard lock(mutex_);
    return live_;
}

void ConnectionTable::requeue(const std::shared_ptr<Entry>& entry) {
    std::lock_guard lock(mutex_);
    if (entry->in_line) line_.erase(entry->place);
    entry->in_line = entry->counted && entry->standing != Standing::Serving;
    if (!entry->in_line) return;
    entry->place = {static_cast<int>(entry->standing), ++clock_};
    line_.emplace(entry->place, entry);
}

void ConnectionTable::release(Entry& entry) {
    if (!entry.counted) return;
    entry.counted = false;
    std::lock_guard lock(mutex_);
    --live_;
    if (entry.in_line) line_.erase(entry.place);
    entry.in_line = false;
}

void ConnectionTable::close_for_room(const std::shared_ptr<Entry>& entry) {
    // It may have been let in since it was picked; or it has ended, and its
    // slot gives its place back.
    if (!entry->counted || entry->standing == Standing::Serving) return;
    auto stream = entry->stream.lock();
    if (!stream) return;
    // Its caller has sent a whole request head, which this thread reads
    // next: closing now would leave a request unanswered.
    if (entry->unread_head && entry->unread_head()) {
        requeue(entry);
        return;
    }
    // Whatever it was waiting for ends now, with operation_aborted.
    stream->close();
    release(*entry);
}

asio::awaitable<void> ConnectionTable::close_on_own_thread(std::shared_ptr<ConnectionTable> self,
                                                           std::shared_ptr<Entry> entry,
                                                           std::shared_ptr<Closes> done) {
    self->close_for_room(entry);
    done->try_send(boost::system::error_code{});
    co_return;
}

asio::awaitable<void> ConnectionTable::make_room(std::size_t n) {
    auto executor = co_await asio::this_coro::executor;
    for (;;) {
        std::vector<std::shared_ptr<Entry>> firsts;
        {
            std::lock_guard lock(mutex_);
            if (live_ + n <= cap_) co_return;
            std::size_t needed = live_ + n - cap_;
            while (firsts.size() < needed && !line_.empty()) {
                auto it = line_.begin();
                it->second->in_line = false;
                firsts.push_back(std::move(it->second));
                line_.erase(it);
            }
        }
        if (firsts.empty()) {
            // Everyone is serving a caller who was let in.
            asio::steady_timer pause(executor, 1ms);
            co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
            continue;
        }
        // Each close runs on its connection's own thread, between the steps
        // of its session, all of them at once; once they have run, the count
        // tells how many happened.
        auto done = std::make_shared<Closes>(executor, firsts.size());
        for (std::shared_ptr<Entry>& first : firsts) {
            auto own = first->executor;
            asio::co_spawn(own, close_on_own_thread(shared_from_this(), std::move(first), done),
                           asio::detached);
        }
        for (std::size_t i = 0; i < firsts.size(); ++i)
            co_await done->async_receive(asio::as_tuple(asio::use_awaitable));
    }
}

}  // namespace kelvara::proxy
