// Who the connection table closes to make room, on connections whose other
// ends the test holds: those ending first, then those whose caller was not
// let in, then kept-alive ones of callers who were, each time the one silent
// longest; never one serving a caller who was let in, nor one whose caller's
// whole head waits unread; and no room is given before a connection has
// really been closed.
#include "proxy/connection_table.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "lib/runtime.hpp"
#include "proxy/unread_head.hpp"

namespace kelvara::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using proxy::ConnectionTable;
using proxy::Standing;
using namespace std::chrono_literals;

// Runs f on the executor's thread and waits for it.
template <class F>
void on_thread(const asio::any_io_executor& executor, F f) {
    std::promise<void> done;
    asio::post(executor, [&] {
        f();
        done.set_value();
    });
    done.get_future().wait();
}

// One connection in the table: the gateway's end as a stream on an io
// thread, the caller's end held here.
struct Connection {
    std::shared_ptr<beast::tcp_stream> stream;
    std::unique_ptr<ConnectionTable::Slot> slot;
    int caller = -1;

    Connection(ConnectionTable& table) {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        asio::ip::tcp::socket socket(runtime::next_io());
        socket.assign(asio::ip::tcp::v4(), fds[0]);
        stream = std::make_shared<beast::tcp_stream>(std::move(socket));
        slot = table.open(stream);
        caller = fds[1];
    }
    ~Connection() {
        on_thread(stream->get_executor(), [this] { slot.reset(); });
        ::close(caller);
    }
    void stand(Standing standing) {
        on_thread(stream->get_executor(), [&] { slot->stand(standing); });
    }
    void heard() {
        on_thread(stream->get_executor(), [&] { slot->heard(); });
    }
    // The gateway's end is closed: the caller reads its end, or a reset
    // when the gateway's end had bytes unread.
    bool closed() const {
        pollfd p{caller, POLLIN, 0};
        char byte;
        if (::poll(&p, 1, 0) != 1) return false;
        ssize_t n = ::recv(caller, &byte, 1, MSG_DONTWAIT);
        return n == 0 || (n < 0 && errno == ECONNRESET);
    }
};

std::future<void> make_room(ConnectionTable& table) {
    return asio::co_spawn(runtime::io(), table.make_room(1), asio::use_future);
}

// The connections the table closed, by index.
std::vector<std::size_t> closed(const std::vector<std::unique_ptr<Connection>>& connections) {
    std::vector<std::size_t> which;
    for (std::size_t i = 0; i < connections.size(); ++i) {
        if (connections[i]->closed()) which.push_back(i);
    }
    return which;
}

TEST(ConnectionTable, RoomGoesFirstFromThoseEndingThenThoseNotLetInThenKeptAlive) {
    auto table = std::make_shared<ConnectionTable>(5);
    std::vector<std::unique_ptr<Connection>> c;
    // The kept-alive ones fell idle first: an order by time alone would
    // close them first.
    for (int i = 0; i < 5; ++i) {
        c.push_back(std::make_unique<Connection>(*table));
        if (i < 2) c.back()->stand(Standing::KeptAlive);
    }
    c[4]->stand(Standing::Ending);
    c[2]->heard();  // c[3] is now the one not let in silent longest

    const std::vector<std::vector<std::size_t>> expected = {
        {4}, {3, 4}, {2, 3, 4}, {0, 2, 3, 4}, {0, 1, 2, 3, 4}};
    for (const auto& after : expected) {
        ASSERT_EQ(make_room(*table).wait_for(10s), std::future_status::ready);
        EXPECT_EQ(closed(c), after);
        EXPECT_EQ(table->live(), 4u);
        // The one closed is counted no more; the table is full again.
        c.push_back(std::make_unique<Connection>(*table));
        c.back()->stand(Standing::Serving);
    }
}

// While every connection serves a caller who was let in, room waits; it is
// made as soon as one stands in line again, by closing that one.
TEST(ConnectionTable, ConnectionsServingCallersLetInAreNeverClosed) {
    auto table = std::make_shared<ConnectionTable>(2);
    std::vector<std::unique_ptr<Connection>> c;
    for (int i = 0; i < 2; ++i) {
        c.push_back(std::make_unique<Connection>(*table));
        c.back()->stand(Standing::Serving);
    }
    std::future<void> room = make_room(*table);
    // Nothing can end this wait but a change the test makes below.
    EXPECT_EQ(room.wait_for(300ms), std::future_status::timeout);
    EXPECT_TRUE(closed(c).empty());
    c[1]->stand(Standing::KeptAlive);
    ASSERT_EQ(room.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(closed(c), std::vector<std::size_t>{1});
    EXPECT_EQ(table->live(), 1u);
}

// A connection waiting for a head whose caller has sent all of it, unread
// yet, is about to be answered: room is made by closing the next one in
// line, even one that sent part of a head just now. Once the head is read,
// and nothing more waits, it goes like any other.
TEST(ConnectionTable, AConnectionWhoseWholeHeadWaitsUnreadIsNotClosed) {
    auto table = std::make_shared<ConnectionTable>(2);
    std::vector<std::unique_ptr<Connection>> c;
    for (int i = 0; i < 2; ++i) {
        c.push_back(std::make_unique<Connection>(*table));
        int fd = c.back()->stream->socket().native_handle();
        on_thread(c.back()->stream->get_executor(), [&] {
            c.back()->slot->waiting_for_head(
                [fd] { return proxy::head_end_unread(fd, {}, 64 * 1024); });
        });
    }
    const std::string head = "GET /v1/models HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ASSERT_EQ(::send(c[0]->caller, head.data(), head.size(), 0), ssize_t(head.size()));
    ASSERT_EQ(::send(c[1]->caller, head.data(), 20, 0), 20);
    ASSERT_EQ(make_room(*table).wait_for(10s), std::future_status::ready);
    EXPECT_EQ(closed(c), std::vector<std::size_t>{1});

    // The head is read: the connection waits with nothing unread.
    on_thread(c[0]->stream->get_executor(), [&] {
        char got[128];
        EXPECT_EQ(::recv(c[0]->stream->socket().native_handle(), got, sizeof got, 0),
                  ssize_t(head.size()));
    });
    c.push_back(std::make_unique<Connection>(*table));
    c.back()->stand(Standing::Serving);
    ASSERT_EQ(make_room(*table).wait_for(10s), std::future_status::ready);
    EXPECT_EQ(closed(c), (std::vector<std::size_t>{0, 1}));
}

// Below the cap there is room at once, and a connection that ends on its
// own gives its place back.
TEST(ConnectionTable, PlacesComeBackWhenConnectionsEnd) {
    auto table = std::make_shared<ConnectionTable>(2);
    auto first = std::make_unique<Connection>(*table);
    ASSERT_EQ(make_room(*table).wait_for(10s), std::future_status::ready);
    auto second = std::make_unique<Connection>(*table);
    second->stand(Standing::Serving);
    first->stand(Standing::Serving);
    EXPECT_EQ(table->live(), 2u);
    first.reset();
    EXPECT_EQ(table->live(), 1u);
    ASSERT_EQ(make_room(*table).wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(second->closed());
}

}  // namespace
}  // namespace kelvara::test
