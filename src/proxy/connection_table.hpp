// The gateway's live connections, and who gives way when they fill the cap.
//
// Every connection served counts until it is closed. At the cap, a new
// connection is served only once another one has really been closed: the
// accept loop picks the first in line, closes it on that connection's own io
// thread, and goes on only once the count shows the close happened. A
// connection that has meanwhile begun to serve a caller who was let in, or
// whose caller's whole head waits unread, is left alone, and the next one in
// line is tried. Nothing is served on the
// promise of a close. (The loop takes a few waiting connections at a time,
// and closes as many at once, each on its own thread.)
//
// The line, first to last:
//   1. connections that are ending: an answer after which they close (a
//      refusal, an error of the server's own) is written, or the caller is
//      given a moment to stop sending after it;
//   2. connections whose caller has not been let in: waiting for a request,
//      receiving one, or answered by the server itself (404, 405);
//   3. kept-alive connections of callers who were let in, between requests.
// Within each, the connection silent longest goes first: one that has just
// sent bytes, or has just been accepted, goes last. A connection serving a
// caller who was let in is never closed to make room, and neither is one
// waiting for a request whose caller has already sent the whole head, still
// unread: it is answered next (let in, or refused and ending), and it stands
// in line again as one just heard. Whatever else a connection not let in is
// doing, it is closed when its turn comes.
//
// Why silence and not age: a new connection may be closed at once, but a
// caller with the token whose head is on its way is the last of the callers
// not let in to be closed. Before it reaches the front, a whole table of
// connections accepted or heard after it must go, each closed on its own
// thread before anything is served in its place. Its own thread may still be
// busy with others by then, with the head waiting in the socket; that head
// keeps it. So no grace period shields new connections, and none can hold
// the accept loop back: sparing a whole head lasts only until its own thread
// reads it, which the caller cannot stretch.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace kelvara::proxy {

// What a connection does, as far as making room goes; in the order in which
// connections are closed for room.
enum class Standing {
    Ending,     // an answer that ends the connection, or the moment after it
    NotLetIn,   // its caller has not been let in by the access check
    KeptAlive,  // kept open between requests by a caller who was let in
    Serving,    // serving a caller who was let in: never closed for room
};

class ConnectionTable : public std::enable_shared_from_this<ConnectionTable> {
    struct Entry;

public:
    explicit ConnectionTable(std::size_t cap) : cap_(cap) {}

    // One connection's place in the table, held while it is served. Every
    // call is made on the connection's own io thread.
    class Slot {
    public:
        ~Slot();
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;

        // The connection now does this: when that is a change, it goes to
        // the back of its kind.
        void stand(Standing standing);
        // Bytes came from the caller: one not let in goes to the back of
        // its kind again.
        void heard();
        // While the connection waits for (more of) a request head:
        // `unread_head` tells, on its own thread, whether its caller has
        // already sent the whole head, unread yet. Empty once it reads on.
        void waiting_for_head(std::function<bool()> unread_head);

    private:
        friend class ConnectionTable;
        Slot(std::shared_ptr<ConnectionTable> table, std::shared_ptr<Entry> entry)
            : table_(std::move(table)), entry_(std::move(entry)) {}

        std::shared_ptr<ConnectionTable> table_;
        std::shared_ptr<Entry> entry_;
    };

    // Completes once `n` more connections (no more than the cap) fit: at
    // once while they do, otherwise once as many connections have been
    // closed to make room. While every connection serves a caller who was let
    // in, it waits for one to end or to stand in line again.
    boost::asio::awaitable<void> make_room(std::size_t n);

    // Counts a connection just accepted, not let in yet.
    std::unique_ptr<Slot> open(const std::shared_ptr<boost::beast::tcp_stream>& stream);

    // Connections counted now.
    std::size_t live();

private:
    // Where a connection stands in line: its kind, then when it last
    // changed or was heard from.
    using Place = std::pair<int, std::uint64_t>;

    struct Entry {
        std::weak_ptr<boost::beast::tcp_stream> stream;
        boost::asio::any_io_executor executor;
        // On the connection's own io thread only:
        Standing standing = Standing::NotLetIn;
        bool counted = true;
        std::function<bool()> unread_head;
        // Under the table's mutex:
        bool in_line = false;
        Place place{};
    };

    // These three run on the entry's own io thread.
    void requeue(const std::shared_ptr<Entry>& entry);
    void release(Entry& entry);
    void close_for_room(const std::shared_ptr<Entry>& entry);
    // close_for_room as a task on the entry's executor, telling `done`
    // once it has run.
    using Closes = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;
    static boost::asio::awaitable<void> close_on_own_thread(std::shared_ptr<ConnectionTable> self,
                                                            std::shared_ptr<Entry> entry,
                                                            std::shared_ptr<Closes> done);

    const std::size_t cap_;
    std::mutex mutex_;
    std::size_t live_ = 0;
    std::uint64_t clock_ = 0;
    std::map<Place, std::shared_ptr<Entry>> line_;
};

}  // namespace kelvara::proxy
