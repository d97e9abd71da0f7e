// The layer that coalesces a writer's run of messages, on a real loopback connection: what
// reaches the peer, when, and in which order; a failed send; the WebSocket over it.
#include "stt_streaming/held_writes.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace pellaro {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using boost::system::error_code;
using Layer = HeldWrites<beast::tcp_stream>;

// A client layer connected to a plain socket accepted here on 127.0.0.1.
struct Loopback {
  asio::io_context io;
  Layer client{io};
  tcp::socket server{io};

  Loopback() {
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    client.next_layer().socket().connect(acceptor.local_endpoint());
    acceptor.accept(server);
  }

  struct Outcome {
    bool done = false;
    error_code ec;
    std::size_t bytes = 0;
  };
  // Writes `bytes`, marked or not, and runs the context until the write completes.
  Outcome write(const std::string& bytes, bool marked) {
    Outcome out;
    client.hold_next_write(marked);
    client.async_write_some(asio::buffer(bytes), [&out](error_code ec, std::size_t n) { out = {true, ec, n}; });
    EXPECT_FALSE(out.done) << "completed inside the call";
    io.restart();
    while (!out.done && io.run_one() > 0) {
    }
    return out;
  }

  // Up to `n` bytes, waiting at most a few seconds for each part: bytes that never come
  // fail the test instead of hanging it.
  std::string receive(std::size_t n) {
    std::string bytes;
    char part[4096];
    while (bytes.size() < n) {
      pollfd ready{server.native_handle(), POLLIN, 0};
      if (::poll(&ready, 1, 3000) != 1) break;
      error_code ec;
      std::size_t got = server.read_some(asio::buffer(part, std::min(sizeof part, n - bytes.size())), ec);
      if (ec) break;
      bytes.append(part, got);
    }
    return bytes;
  }
  // True when the peer ended the connection (read returns end of stream in time).
  bool peer_ended() {
    pollfd ready{server.native_handle(), POLLIN, 0};
    if (::poll(&ready, 1, 3000) != 1) return false;
    error_code ec;
    char byte;
    server.read_some(asio::buffer(&byte, 1), ec);
    return ec == asio::error::eof;
  }
};

TEST(HeldWrites, RunsReachThePeerWithTheNextUnmarkedWriteInWriteOrder) {
  struct Write {
    bool marked;
    std::size_t size;
    std::size_t on_wire;  // bytes the peer has once the write completed
  };
  struct Case {
    const char* name;
    std::size_t limit;
    std::vector<Write> writes;
  };
  constexpr std::size_t kDefault = Layer::kDefaultHoldLimit;
  const Case cases[] = {
      {"unmarked writes go straight out", kDefault, {{false, 5, 5}, {false, 6, 11}}},
      {"a run goes out with the unmarked write after it", kDefault, {{true, 5, 0}, {true, 6, 0}, {false, 7, 18}}},
      {"a mark covers one write only",
       kDefault,
       {{true, 5, 0}, {false, 6, 11}, {true, 7, 11}, {true, 8, 11}, {false, 9, 35}}},
      {"the write that reaches the limit sends the run",
       10000,
       {{true, 3000, 0}, {true, 3000, 0}, {true, 3000, 0}, {true, 3000, 12000}, {true, 100, 12000}, {false, 1, 12101}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Loopback link;
    link.client.set_hold_limit(c.limit);
    std::string written, received;
    for (std::size_t i = 0; i < c.writes.size(); ++i) {
      SCOPED_TRACE(i);
      const auto& w = c.writes[i];
      std::string bytes(w.size, static_cast<char>('a' + i));
      auto out = link.write(bytes, w.marked);
      ASSERT_TRUE(out.done);
      EXPECT_FALSE(out.ec);
      EXPECT_EQ(out.bytes, w.size);
      written += bytes;
      ASSERT_GE(w.on_wire, received.size());
      received += link.receive(w.on_wire - received.size());
      EXPECT_EQ(received, written.substr(0, w.on_wire));
      EXPECT_EQ(link.server.available(), 0u) << "sent while it should be held";
      EXPECT_EQ(link.client.held_bytes(), written.size() - w.on_wire);
    }
  }
}

// The held bytes count as sent only once a send carried them: when that send fails, the
// write it belonged to fails, and nothing stays held for a later one.
TEST(HeldWrites, AFailedSendFailsTheWriteThatCarriedTheRun) {
  struct Case {
    const char* name;
    bool last_marked;  // the failing write reaches the limit instead of being unmarked
  };
  for (const Case c : {Case{"unmarked write", false}, Case{"write at the limit", true}}) {
    SCOPED_TRACE(c.name);
    Loopback link;
    link.client.set_hold_limit(150);
    ASSERT_FALSE(link.write(std::string(100, 'a'), true).ec);
    ASSERT_EQ(::shutdown(link.client.next_layer().socket().native_handle(), SHUT_WR), 0);
    auto out = link.write(std::string(60, 'b'), c.last_marked);
    ASSERT_TRUE(out.done);
    EXPECT_TRUE(out.ec);
    EXPECT_EQ(out.bytes, 0u);
    EXPECT_EQ(link.client.held_bytes(), 0u);
    EXPECT_TRUE(link.peer_ended());  // nothing got through
  }
}

TEST(HeldWrites, TeardownSendsWhatIsHeldFirst) {
  Loopback link;
  ASSERT_FALSE(link.write(std::string(100, 'a'), true).ec);
  std::optional<error_code> torn_down;
  async_teardown(beast::role_type::client, link.client, [&](error_code ec) { torn_down = ec; });
  link.io.restart();
  std::thread client([&] { link.io.run(); });
  EXPECT_EQ(link.receive(100), std::string(100, 'a'));
  link.server.shutdown(tcp::socket::shutdown_send);  // a client's teardown waits for the server's end
  EXPECT_TRUE(link.peer_ended());
  client.join();
  ASSERT_TRUE(torn_down.has_value());
  EXPECT_FALSE(*torn_down);
}

// A WebSocket client whose writer marks most of its messages, against a server that pings
// it every few messages: the pongs the client's reader sends cut into the runs, and the
// close frame follows a marked message. Every message must arrive whole and in order.
TEST(HeldWrites, WebSocketMessagesSurvivePongsAndCloseBetweenHeldOnes) {
  constexpr int kMessages = 300;
  auto message = [](int i) {
    return "m" + std::to_string(i) + ":" + std::string(200 + i, static_cast<char>('a' + i % 26));
  };

  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  std::vector<std::string> received;
  int pings = 0;
  std::atomic<int> pongs = 0;  // counted by the server's thread, awaited by the client's
  error_code server_end;
  std::thread server([&] {
    tcp::socket socket(io);
    acceptor.accept(socket);
    websocket::stream<tcp::socket> ws(std::move(socket));
    ws.control_callback([&](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::pong) ++pongs;
    });
    ws.accept();
    for (;;) {
      beast::flat_buffer buffer;
      ws.read(buffer, server_end);
      if (server_end) break;
      received.push_back(beast::buffers_to_string(buffer.data()));
      if (received.size() % 7 == 0) {
        ws.ping({});
        ++pings;
      }
    }
  });

  websocket::stream<Layer> client(io);
  beast::get_lowest_layer(client).socket().connect(acceptor.local_endpoint());
  client.text(true);
  // Lost bytes would leave both sides waiting: the connection is cut after a while.
  asio::steady_timer watchdog(io, std::chrono::seconds(10));
  watchdog.async_wait([&](error_code ec) {
    if (!ec) beast::get_lowest_layer(client).close();
  });
  std::optional<error_code> read_end, write_error, close_error;
  auto reader = [&]() -> asio::awaitable<void> {
    beast::flat_buffer buffer;
    error_code ec;
    while (!ec) co_await client.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
    read_end = ec;
  };
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        error_code ec;
        co_await client.async_handshake("127.0.0.1", "/", asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        asio::co_spawn(io, reader(), asio::detached);
        for (int i = 0; i < kMessages && !ec; ++i) {
          // The first run's pings answered before the next run begins: without the wait the
          // client could be done, and closing, before a ping even reached it.
          if (i == 50) {
            asio::steady_timer tick(co_await asio::this_coro::executor);
            for (int waited = 0; pongs == 0 && waited < 5000; ++waited) {
              tick.expires_after(std::chrono::milliseconds(1));
              co_await tick.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            }
            ec = {};
          }
          std::string text = message(i);
          client.next_layer().hold_next_write(i == kMessages - 1 || i % 50 != 49);
          co_await client.async_write(asio::buffer(text), asio::redirect_error(asio::use_awaitable, ec));
          // A read that answers pings between writes lets the pongs cut into the runs.
          co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        }
        write_error = ec;
        co_await client.async_close(websocket::close_code::normal, asio::redirect_error(asio::use_awaitable, ec));
        close_error = ec;
        watchdog.cancel();
      },
      asio::detached);
  io.run();
  server.join();

  ASSERT_TRUE(write_error && close_error && read_end);
  EXPECT_FALSE(*write_error);
  EXPECT_FALSE(*close_error);
  EXPECT_EQ(server_end, websocket::error::closed);
  EXPECT_EQ(client.next_layer().held_bytes(), 0u);
  ASSERT_EQ(received.size(), static_cast<std::size_t>(kMessages));
  for (int i = 0; i < kMessages; ++i) ASSERT_EQ(received[i], message(i)) << i;
  EXPECT_GT(pongs.load(), 0);
  EXPECT_LE(pongs.load(), pings);
}

}  // namespace
}  // namespace pellaro
