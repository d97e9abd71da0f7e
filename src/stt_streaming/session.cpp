// The WebSocket side of a transcription session: opening, the writer task and the reader
// task. Both tasks run on one strand per session; the writer alone sends, the reader alone
// receives. Everything here that does not touch the socket lives in wire/queue/async.
#include "stt_streaming/session.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/execution/relationship.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/require.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <deque>
#include <set>

#include "backend/address.h"
#include "backend/connection.h"
#include "backend/json.h"
#include "common/async.h"
#include "shell/error.h"
#include "shell/log.h"
#include "shell/utf8.h"
#include "stt_streaming/held_writes.h"
#include "stt_streaming/queue.h"
#include "stt_streaming/wire.h"

namespace pellaro {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using boost::system::error_code;
using shell::json;

namespace {

constexpr std::size_t kMaxPendingFrames = 1024;
constexpr std::size_t kMaxRefusedTypesLogged = 32;

// The session's work is marked as the continuation of what runs it: a handler it queues
// from a worker stays with that worker instead of waking another one to take it (one
// thread after another woke per audio frame). A strand runs one handler at a time anyway.
using SessionExecutor = decltype(asio::require(std::declval<asio::io_context::executor_type>(),
                                               asio::execution::relationship.continuation));
using Strand = asio::strand<SessionExecutor>;
// Both under the layer that lets the writer send a run of queued frames in one socket write.
using PlainWs = websocket::stream<HeldWrites<beast::tcp_stream>>;
using TlsWs = websocket::stream<HeldWrites<backend::TlsStream>>;

struct SessionCore {
  shell::App& app;
  std::string session_id;
  SessionTimeouts timeouts;
  async::SessionFlag started;
  async::SessionFlag audio_ready;
  async::SessionFlag terminal;
  std::set<std::string> refused_types;  // the reader's alone: names already logged

  SessionCore(shell::App& a, std::string id, SessionTimeouts t) : app(a), session_id(std::move(id)), timeouts(t) {}
};

template <class Ws>
struct Connection {
  Strand strand;
  std::shared_ptr<ssl::context> tls;  // outlives the stream that uses it
  Ws ws;
  // Closing our half makes the WebSocket library take over reading the backend's close
  // reply, which aborts the reader's pending read; the reader then waits for the outcome
  // of the close instead. Touched on the strand only.
  bool close_started = false;
  bool close_done = false;
  error_code close_error;
  async::Notifier close_finished;

  explicit Connection(Strand s) requires std::is_same_v<Ws, PlainWs> : strand(s), ws(s) {}
  Connection(Strand s, std::shared_ptr<ssl::context> ctx) requires std::is_same_v<Ws, TlsWs>
      : strand(s), tls(std::move(ctx)), ws(s, *tls) {}
};

void emit_stream_debug(shell::App& app, const std::string& level, const std::string& message) {
  app.emit("stream_debug", json{{"level", level}, {"message", message}});
}

void emit_stream_error(SessionCore& core, const char* code, const char* message) {
  core.app.emit("stream_error", json{{"code", code}, {"message", message}, {"sessionId", core.session_id}});
}

void emit_stream_closed(SessionCore& core, const char* reason) {
  core.app.emit("stream_closed", json{{"reason", reason}, {"sessionId", core.session_id}});
}

// ---------------------------------------------------------------- opening

struct OpenOutcome {
  bool timed_out = false;
  std::string error;  // empty: connected
};

std::string describe_connect_error(const error_code& ec, const websocket::response_type& response) {
  if (ec == websocket::error::upgrade_declined && response.result_int() != 0) {
    std::string text = "HTTP error: " + std::to_string(response.result_int());
    if (!response.reason().empty()) text += " " + std::string(response.reason());
    return text;
  }
  return ec.message();
}

websocket::stream_base::decorator auth_decorator(std::string auth) {
  return websocket::stream_base::decorator([auth = std::move(auth)](websocket::request_type& request) {
    request.set(beast::http::field::authorization, auth);
    request.set(beast::http::field::user_agent, "Pellaro/" PELLARO_VERSION);
  });
}

// One deadline for resolving, TCP, TLS and the WebSocket handshake: the TCP stream's own
// expiry (the backend module bounds the resolver the same way).
template <class Ws>
asio::awaitable<OpenOutcome> open_connection(std::shared_ptr<Connection<Ws>> c, WsEndpoint ep, std::string auth,
                                             std::chrono::milliseconds timeout) {
  websocket::response_type response;
  OpenOutcome outcome;
  try {
    co_await backend::connect(c->ws.next_layer().next_layer(), ep.host, ep.port,
                              std::chrono::steady_clock::now() + timeout);
    c->ws.set_option(auth_decorator(auth));
    co_await c->ws.async_handshake(response, ep.host_header, ep.target, asio::use_awaitable);
  } catch (const boost::system::system_error& e) {
    outcome.timed_out = e.code() == beast::error::timeout;
    outcome.error = describe_connect_error(e.code(), response);
    if (outcome.error.empty()) outcome.error = "connection failed";
  }
  // From here on the WebSocket's own time-outs apply.
  beast::get_lowest_layer(c->ws).expires_never();
  co_return outcome;
}

// A write's completion marked as the next step of the task that started it. A write that
// completes at once (the usual case) is then resumed on the thread that started it, from
// that thread's own queue, instead of being posted to the shared queue with another worker
// woken for it: a writer with frames queued sends them back to back on one thread.
template <class Handler>
struct ContinuedWrite {
  Handler handler;

  // Where and how it runs stay the inner handler's.
  using executor_type = asio::associated_executor_t<Handler>;
  executor_type get_executor() const noexcept { return asio::get_associated_executor(handler); }
  using allocator_type = asio::associated_allocator_t<Handler>;
  allocator_type get_allocator() const noexcept { return asio::get_associated_allocator(handler); }
  using cancellation_slot_type = asio::associated_cancellation_slot_t<Handler>;
  cancellation_slot_type get_cancellation_slot() const noexcept {
    return asio::get_associated_cancellation_slot(handler);
  }

  void operator()(error_code ec, std::size_t) { std::move(handler)(ec); }
  friend bool asio_handler_is_continuation(ContinuedWrite*) { return true; }
};

// A named function object, not a lambda: it is built outside any coroutine frame (g++ 12).
template <class Ws>
struct ContinuedWriteInitiation {
  Ws* ws;
  const std::string* text;
  template <class Handler>
  void operator()(Handler handler) const {
    ws->async_write(asio::buffer(*text), ContinuedWrite<Handler>{std::move(handler)});
  }
};

template <class Ws>
asio::awaitable<void> write_continued(Ws& ws, const std::string& text, error_code& ec) {
  auto token = asio::redirect_error(asio::use_awaitable, ec);
  return asio::async_initiate<decltype(token), void(error_code)>(ContinuedWriteInitiation<Ws>{&ws, &text}, token);
}

template <class Ws>
asio::awaitable<error_code> send_text(Connection<Ws>& c, const std::string& text) {
  error_code ec;
  co_await write_continued(c.ws, text, ec);
  co_return ec;
}

// ---------------------------------------------------------------- writer

template <class Ws>
class Writer {
 public:
  Writer(std::shared_ptr<Connection<Ws>> c, std::shared_ptr<SessionCore> core, std::shared_ptr<SessionQueue> queue)
      : c_(std::move(c)), core_(std::move(core)), queue_(std::move(queue)) {}

  asio::awaitable<void> run() {
    for (;;) {
      // What is queued already is taken without a wait (and without the waiter's ticket).
      auto command = std::exchange(taken_, std::nullopt);
      if (!command) command = queue_->try_receive();
      if (!command) command = co_await queue_->receive();
      bool go_on;
      if (!command) {
        co_await drain();
        go_on = false;
      } else if (command->kind == WsCommand::Kind::frame && ready_ && pending_.empty() && !closing_) {
        // The steady state, sent from here: a coroutine frame less for each audio frame.
        go_on = co_await send_run(&command->frame);
      } else if (command->kind == WsCommand::Kind::frame) {
        go_on = co_await on_frame(std::move(command->frame));
      } else if (command->kind == WsCommand::Kind::end) {
        go_on = co_await on_end();
      } else {
        go_on = co_await on_cancel();
      }
      if (!go_on) break;
    }
    queue_->close();
    taken_.reset();
    pending_.clear();
    if (failed_) close_socket_after_grace();
  }

 private:
  asio::awaitable<void> close_half() {
    error_code ec;
    c_->close_started = true;
    co_await c_->ws.async_close(websocket::close_code::normal, asio::redirect_error(asio::use_awaitable, ec));
    c_->close_error = ec;
    c_->close_done = true;
    c_->close_finished.notify_all();
  }

  // Each session reports one terminal error: a writer failure becomes an event only when
  // nothing (the reader, the backend) has ended the session first; otherwise it is only logged.
  asio::awaitable<void> report(const char* code, const char* message) {
    // Into a variable first: g++ 12 gets a co_await inside an if condition wrong.
    bool first = co_await core_->terminal.set();
    if (first) emit_stream_error(*core_, code, message);
  }

  // A writer that failed leaves the connection to the reader; a backend that then stays
  // silent would hold both for ever, so the socket is shut after a grace period.
  void close_socket_after_grace() {
    auto timer = std::make_shared<asio::steady_timer>(c_->strand, core_->timeouts.failed_writer_grace);
    timer->async_wait([c = c_, timer](error_code) { beast::get_lowest_layer(c->ws).close(); });
  }

  // Where a run's next frame comes from, encoded into next_text_ (which keeps its capacity).
  enum class Behind { nothing, frame, bad_frame };

  // Takes the frame to be sent after the current one: the pre-ready buffer's first, then
  // the live frame that flushes it, then the queue's next command if it is a frame (any
  // other command is kept in taken_ for the loop).
  Behind take_frame_behind(const AudioFrame*& live, bool& buffered) {
    std::optional<AudioFrame> owned;
    const AudioFrame* frame = nullptr;
    buffered = !pending_.empty();
    if (buffered) {
      owned = std::move(pending_.front());
      pending_.pop_front();
      frame = &*owned;
    } else if (live) {
      frame = std::exchange(live, nullptr);
    } else {
      taken_ = queue_->try_receive();
      if (!taken_ || taken_->kind != WsCommand::Kind::frame) return Behind::nothing;
      frame = &taken_->frame;
    }
    try {
      write_audio_frame_message(next_text_, core_->session_id, *frame);
    } catch (const std::exception& e) {
      shell::log::error(std::string(buffered ? "WS buffered frame encode error: " : "WS frame encode error: ") +
                        e.what());
      return Behind::bad_frame;
    }
    if (taken_ && frame == &taken_->frame) taken_.reset();  // its text is all that is needed now
    return Behind::frame;
  }

  // Sends the pre-ready buffer, the live frame and the frames queued behind it, as one
  // run; false (after the log line and event) at the first that cannot be encoded or sent.
  // Each frame is encoded before the one ahead of it is written, and that one is held for a
  // single socket write with it only when it is sure to follow. Held bytes count as sent
  // only once a later write carried them, so a failed write fails the run.
  asio::awaitable<bool> send_run(const AudioFrame* live) {
    auto& layer = c_->ws.next_layer();
    bool buffered = false;
    Behind current = take_frame_behind(live, buffered);
    for (;;) {
      // Messages chosen before the co_await: g++ 12 mishandles a conditional inside one.
      if (current == Behind::bad_frame) {
        const char* message = buffered ? "Buffered audio frame encoding failed" : "Audio frame encoding failed";
        co_await report("frame_encode_error", message);
        co_return fail();
      }
      std::swap(text_, next_text_);
      const bool sending_buffered = buffered;
      Behind next = take_frame_behind(live, buffered);
      layer.hold_next_write(next == Behind::frame);
      error_code ec;
      co_await write_continued(c_->ws, text_, ec);
      layer.hold_next_write(false);  // the write may have ended before it reached the layer
      if (ec) {
        shell::log::error(std::string(sending_buffered ? "WS buffered frame send error: " : "WS frame send error: ") +
                          ec.message());
        const char* message = sending_buffered ? "Buffered audio frame send failed" : "Audio frame send failed";
        co_await report("ws_send_error", message);
        co_return fail();
      }
      if (next == Behind::nothing) co_return true;
      current = next;
    }
  }

  asio::awaitable<bool> on_frame(AudioFrame frame) {
    if (closing_) co_return true;
    // The flag never goes back to false, so once seen set it is not asked again.
    if (!ready_) ready_ = co_await core_->audio_ready.get();
    if (ready_) co_return co_await send_run(&frame);
    if (pending_.size() >= kMaxPendingFrames) {
      shell::log::error("STT stream pre-ready buffer overflow");
      // Reported before the cancel goes out: the backend answers a cancel with its own
      // stream_closed, which the reader could otherwise see first, leaving no error at all.
      co_await report("buffer_overflow", "Audio buffer exceeded before stream was ready");
      std::string cancel_text;
      try {
        cancel_text = encode_cancel_message(core_->session_id);
      } catch (const std::exception&) {
      }
      if (!cancel_text.empty()) {
        co_await send_text(*c_, cancel_text);  // a failure is ignored
      }
      co_await close_half();
      co_return false;
    }
    pending_.push_back(std::move(frame));
    co_return true;
  }

  asio::awaitable<bool> on_end() {
    const auto& t = core_->timeouts;
    bool acknowledged = co_await core_->started.wait_for(t.start_acknowledged);
    if (!acknowledged) {
      co_await report("start_not_acknowledged", "STT stream did not acknowledge start before capture ended");
      co_await close_half();
      co_return false;
    }
    bool ready = co_await core_->audio_ready.wait_for(t.audio_ready);
    if (ready) {
      while (!pending_.empty()) {
        AudioFrame buffered = std::move(pending_.front());
        pending_.pop_front();
        try {
          write_audio_frame_message(text_, core_->session_id, buffered);
        } catch (const std::exception& e) {
          shell::log::error(std::string("WS flush frame encode error: ") + e.what());
          break;
        }
        auto ec = co_await send_text(*c_, text_);
        if (ec) {
          shell::log::error("WS flush frame send error: " + ec.message());
          break;
        }
      }
    }
    pending_.clear();
    std::string end_text;
    bool serialised = true;
    try {
      end_text = encode_end_message(core_->session_id);
    } catch (const std::exception&) {
      serialised = false;
    }
    if (serialised) {
      auto ec = co_await send_text(*c_, end_text);
      if (ec) {
        shell::log::error("WS end send error: " + ec.message());
        co_await report("ws_send_error", "End message send failed");
        co_return fail();
      }
    }
    closing_ = true;
    co_return true;
  }

  asio::awaitable<bool> on_cancel() {
    if (closing_) co_return true;
    bool acknowledged = co_await core_->started.wait_for(core_->timeouts.start_acknowledged);
    if (acknowledged) {
      std::string text;
      bool serialised = true;
      try {
        text = encode_cancel_message(core_->session_id);
      } catch (const std::exception&) {
        serialised = false;
      }
      if (serialised) {
        auto ec = co_await send_text(*c_, text);
        if (ec) {
          shell::log::error("WS cancel send error: " + ec.message());
          co_return fail();
        }
      }
    }
    closing_ = true;
    co_return true;
  }

  asio::awaitable<void> drain() {
    bool terminal = true;
    if (closing_) terminal = co_await core_->terminal.wait_for(core_->timeouts.stream_terminal);
    if (!terminal) {
      shell::log::warn("Timed out waiting for backend STT stream terminal event");
      co_await report("stream_close_timeout", "STT stream did not close after capture ended");
    }
    co_await close_half();
  }

  bool fail() {
    failed_ = true;
    return false;
  }

  std::shared_ptr<Connection<Ws>> c_;
  std::shared_ptr<SessionCore> core_;
  std::shared_ptr<SessionQueue> queue_;
  std::deque<AudioFrame> pending_;
  std::optional<WsCommand> taken_;  // taken from the queue behind a run, not yet handled
  std::string text_;                // the frame message being sent
  std::string next_text_;           // the one queued behind it, encoded ahead
  bool ready_ = false;
  bool closing_ = false;
  bool failed_ = false;
};

// ---------------------------------------------------------------- reader

asio::awaitable<void> forward_backend_event(SessionCore& core, const std::string& text) {
  auto message = read_backend_message(text);
  auto& app = core.app;
  switch (message.kind) {
    case BackendMessage::Kind::malformed:
      shell::log::warn("Failed to parse backend STT event: " + message.error);
      co_return;
    case BackendMessage::Kind::untyped:
      shell::log::warn("Backend STT event missing 'type' field");
      co_return;
    case BackendMessage::Kind::refused:
      // Logged once per name: a backend repeating it must not flood the log.
      if (core.refused_types.size() < kMaxRefusedTypesLogged && core.refused_types.insert(message.type).second)
        shell::log::warn("Unknown backend STT event type: " + message.type);
      co_return;
    case BackendMessage::Kind::event:
      break;
  }
  // Backend types go to the pages only: a name chosen by the backend must never reach
  // the shell's native listeners.
  const std::string& type = message.type;
  if (type == "stream_started") {
    co_await core.started.set();
  } else if (type == "audio_stream_ready") {
    co_await core.audio_ready.set();
  }
  app.emit_to_webviews(type, message.value);
  if (type == "stream_closed" || type == "stream_error") co_await core.terminal.set();
}

template <class Ws>
asio::awaitable<void> reader_task(std::shared_ptr<Connection<Ws>> c, std::shared_ptr<SessionCore> core) {
  beast::flat_buffer buffer;
  for (;;) {
    buffer.clear();
    error_code ec;
    co_await c->ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
    if (ec && c->close_started) {
      auto ticket = c->close_finished.subscribe();
      if (!c->close_done) co_await ticket.wait();
      ec = c->close_error ? c->close_error : error_code(websocket::error::closed);
    }
    if (ec == websocket::error::closed) {
      bool first = co_await core->terminal.set();
      if (first) emit_stream_closed(*core, "ws_closed");
      break;
    }
    if (ec) {
      shell::log::warn("STT WS read error: " + ec.message());
      bool first = co_await core->terminal.set();
      if (first) emit_stream_error(*core, "ws_read_error", "WebSocket connection lost");
      break;
    }
    if (!c->ws.got_text()) continue;  // binary frames carry nothing for us
    try {
      co_await forward_backend_event(*core, beast::buffers_to_string(buffer.data()));
    } catch (const std::exception& e) {
      shell::log::warn(std::string("Failed to forward backend STT event: ") + e.what());
    }
  }
  bool first = co_await core->terminal.set();
  if (first) emit_stream_closed(*core, "ws_reader_ended");
}

void log_task_exception(const char* task, std::exception_ptr error) {
  if (!error) return;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    shell::log::error(std::string("STT ") + task + " task failed: " + e.what());
  } catch (...) {
    shell::log::error(std::string("STT ") + task + " task failed");
  }
}

template <class Ws>
asio::awaitable<error_code> send_owned_text(std::shared_ptr<Connection<Ws>> c, std::string text) {
  co_return co_await send_text(*c, text);
}

template <class Ws>
asio::awaitable<void> run_writer(std::shared_ptr<Writer<Ws>> writer) {
  co_await writer->run();
}

// Writer first, then reader; nobody awaits them.
template <class Ws>
void spawn_tasks(std::shared_ptr<Connection<Ws>> c, std::shared_ptr<SessionCore> core,
                 std::shared_ptr<SessionQueue> queue) {
  auto writer = std::make_shared<Writer<Ws>>(c, core, queue);
  asio::co_spawn(c->strand, run_writer(writer), [](std::exception_ptr e) { log_task_exception("writer", e); });
  asio::co_spawn(c->strand, reader_task(c, core), [](std::exception_ptr e) { log_task_exception("reader", e); });
}

template <class Ws>
asio::awaitable<std::unique_ptr<SttStreamSession>> open_session(std::shared_ptr<Connection<Ws>> c, shell::App& app,
                                                                const std::string& url, const WsEndpoint& ep,
                                                                const std::string& auth, const std::string& session_id,
                                                                const std::string& capture_mode,
                                                                const SessionTimeouts& timeouts) {
  auto outcome =
      co_await asio::co_spawn(c->strand, open_connection(c, ep, auth, timeouts.connect), asio::use_awaitable);
  if (outcome.timed_out) {
    std::string message =
        shell::cat("Timed out connecting to STT stream at ", url, " after ", timeouts.connect.count(), "ms");
    shell::eprintln(shell::cat("[STT WS] connect timeout sessionId=", session_id, " captureMode=", capture_mode,
                               " timeoutMs=", timeouts.connect.count()));
    emit_stream_debug(app, "error", message);
    throw shell::Error(message);
  }
  if (!outcome.error.empty()) {
    std::string message = shell::cat("Failed to connect to STT stream at ", url, ": ", outcome.error);
    shell::eprintln(shell::cat("[STT WS] connect failed sessionId=", session_id, " captureMode=", capture_mode,
                               " error=", outcome.error));
    emit_stream_debug(app, "error", message);
    throw shell::Error(message);
  }
  shell::eprintln(shell::cat("[STT WS] connected sessionId=", session_id, " captureMode=", capture_mode));
  emit_stream_debug(app, "info", "Connected to STT stream at " + url);

  // Closing the sending half must not wait for ever on a backend that never answers it.
  websocket::stream_base::timeout options{};
  options.handshake_timeout = timeouts.close_handshake;
  options.idle_timeout = websocket::stream_base::none();
  options.keep_alive_pings = false;
  c->ws.set_option(options);
  c->ws.auto_fragment(false);
  c->ws.text(true);

  std::string start;
  try {
    start = encode_start_message(session_id, capture_mode);
  } catch (const std::exception& e) {
    throw shell::Error(std::string("Failed to serialize start message: ") + e.what());
  }
  auto ec = co_await asio::co_spawn(c->strand, send_owned_text(c, std::move(start)), asio::use_awaitable);
  if (ec) throw shell::Error("Failed to send start message: " + ec.message());

  auto core = std::make_shared<SessionCore>(app, session_id, timeouts);
  auto queue = std::make_shared<SessionQueue>(kSessionQueueCapacity);
  auto session = std::make_unique<SttStreamSession>(queue);
  spawn_tasks(c, core, queue);
  co_return session;
}

}  // namespace

asio::awaitable<std::unique_ptr<SttStreamSession>> start_stream_session(shell::App& app, std::string access_token,
                                                                        std::string session_id,
                                                                        std::string capture_mode,
                                                                        SessionTimeouts timeouts) {
  const std::string url = derive_stt_ws_url(backend::base_url());
  shell::eprintln(
      shell::cat("[STT WS] connecting sessionId=", session_id, " captureMode=", capture_mode, " url=", url));
  emit_stream_debug(app, "info", "Attempting STT stream connection to " + url);

  WsEndpoint ep;
  try {
    ep = parse_ws_endpoint(url);
  } catch (const std::exception& e) {
    throw shell::Error(std::string("Failed to build WS request: ") + e.what());
  }
  // The token goes in clear text only to this machine.
  if (auto problem = backend::insecure_address_problem(ep.tls, ep.host))
    throw shell::Error("Failed to build WS request: " + *problem);
  // The WebSocket library does not check header values; the reason names the problem,
  // never the token.
  if (auto problem = auth_header_problem(access_token); !problem.empty())
    throw shell::Error("Invalid auth header: " + problem);
  const std::string auth = "Bearer " + access_token;

  Strand strand =
      asio::make_strand(asio::require(app.runtime().executor(), asio::execution::relationship.continuation));
  if (ep.tls) {
    std::shared_ptr<ssl::context> ctx;
    try {
      ctx = backend::make_client_context();
    } catch (const boost::system::system_error& e) {
      throw shell::Error(std::string("Failed to connect to STT stream at ") + url + ": " + e.what());
    }
    auto c = std::make_shared<Connection<TlsWs>>(strand, std::move(ctx));
    co_return co_await open_session(c, app, url, ep, auth, session_id, capture_mode, timeouts);
  }
  auto c = std::make_shared<Connection<PlainWs>>(strand);
  co_return co_await open_session(c, app, url, ep, auth, session_id, capture_mode, timeouts);
}

}  // namespace pellaro
