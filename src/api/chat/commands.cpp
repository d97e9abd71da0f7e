#include "api/chat/commands.h"

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <deque>
#include <map>
#include <mutex>

#include "api/chat/http_stream.h"
#include "api/chat/ndjson.h"
#include "api/chat/request.h"
#include "backend/address.h"
#include "shell/log.h"

namespace pellaro {

namespace {

constexpr const char* kLabel = "chat";
// The error body takes no part in the error text; keep only a bounded prefix of it.
constexpr std::size_t kErrorBodyKeepBytes = 64 * 1024;

chat::ChatStreamArgs take_args(const shell::Invoke& call) {
  chat::ChatStreamArgs args;
  args.request_id = shell::arg<std::string>(call, "requestId");
  args.user_message = shell::arg<std::string>(call, "userMessage");
  args.system_prompt = shell::optional_arg<std::string>(call, "systemPrompt");
  args.image_base64 = shell::optional_arg<shell::json>(call, "imageBase64");
  args.history = shell::optional_arg<std::string>(call, "history");
  args.response_profile = shell::optional_arg<std::string>(call, "responseProfile");
  args.context_pipeline_mode = shell::optional_arg<std::string>(call, "contextPipelineMode");
  args.access_token = shell::arg<std::string>(call, "accessToken");
  return args;
}

constexpr const char* kCancelledText = "The answer was cancelled.";

std::atomic<std::int64_t> idle_timeout_ms{60'000};

// The answers being streamed, by request id, so that the page can end one it no longer
// shows. A cancel may arrive before its answer's task has started: the id is kept (a
// short list) and that answer ends at once.
class RunningAnswers {
 public:
  std::shared_ptr<chat::StreamCancel> start(const std::string& id) {
    auto cancel = std::make_shared<chat::StreamCancel>();
    std::lock_guard lock(mutex_);
    if (auto early = std::find(early_.begin(), early_.end(), id); early != early_.end()) {
      early_.erase(early);
      cancel->cancel();
    }
    running_[id] = cancel;
    return cancel;
  }
  void finish(const std::string& id, const std::shared_ptr<chat::StreamCancel>& cancel) {
    std::lock_guard lock(mutex_);
    if (auto it = running_.find(id); it != running_.end() && it->second == cancel) running_.erase(it);
    keep(finished_, id);
  }
  void cancel(const std::string& id) {
    std::lock_guard lock(mutex_);
    if (auto it = running_.find(id); it != running_.end()) {
      it->second->cancel();
      return;
    }
    // The answer is already over: nothing to end, and no later answer to stop.
    if (std::find(finished_.begin(), finished_.end(), id) != finished_.end()) return;
    keep(early_, id);
  }

 private:
  static constexpr std::size_t kKept = 64;
  static void keep(std::deque<std::string>& ids, const std::string& id) {
    ids.push_back(id);
    if (ids.size() > kKept) ids.pop_front();
  }
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<chat::StreamCancel>> running_;
  std::deque<std::string> early_;     // cancelled before they started
  std::deque<std::string> finished_;  // the last answers that ended
};

RunningAnswers& running_answers() {
  static RunningAnswers answers;
  return answers;
}

struct Registration {
  std::string id;
  std::shared_ptr<chat::StreamCancel> cancel;
  ~Registration() { running_answers().finish(id, cancel); }
};

}  // namespace

void set_answer_idle_timeout(std::chrono::milliseconds timeout) { idle_timeout_ms = timeout.count(); }

boost::asio::awaitable<shell::json> chat_stream_cancel_command(shell::App&, shell::Invoke call) {
  running_answers().cancel(shell::arg<std::string>(call, "requestId"));
  co_return nullptr;
}

namespace {

boost::asio::awaitable<shell::json> stream_answer(shell::App& app, chat::HttpStrand strand, shell::Invoke call) {
  chat::ChatStreamArgs args = take_args(call);
  Registration registration{args.request_id, running_answers().start(args.request_id)};
  const auto& cancel = registration.cancel;
  if (cancel->cancelled()) throw shell::Error(kCancelledText);
  const chat::StreamLimits limits{std::chrono::milliseconds(idle_timeout_ms.load())};

  const std::string url = chat::chat_stream_url(backend::base_url());
  shell::json body = chat::build_answer_request_body(args);
  const std::string mode = body["contextPipelineMode"].get<std::string>();

  shell::eprintln("[chat_stream_response] POST " + url + " contextPipelineMode=" + mode);

  std::unique_ptr<chat::HttpStreamingResponse> response;
  {
    auto target = chat::parse_http_url(url);
    if (!target) throw shell::Error(chat::kUnreachableText);
    // The token goes in clear text only to this machine.
    if (auto problem = backend::insecure_address_problem(target->tls, target->host)) {
      shell::log::warn("chat_stream_response: refused: " + *problem);
      throw shell::Error(chat::kUnreachableText);
    }
    chat::HttpHeaders headers{{"Content-Type", "application/json"}, {"Authorization", "Bearer " + args.access_token}};
    try {
      response = co_await chat::http_post_streaming(strand, *target, headers, body.dump(), cancel, limits);
    } catch (const std::exception& e) {
      if (cancel->cancelled()) throw shell::Error(kCancelledText);
      // Whatever failed before a response head (address, TLS, header value, ...), the page
      // gets the one fixed text; the cause goes to the debug log only.
      shell::log::debug(std::string("chat_stream_response: request failed: ") + e.what());
      throw shell::Error(chat::kUnreachableText);
    }
  }

  const unsigned status = response->status();
  shell::eprintln("[chat_stream_response] backend status=" + std::to_string(status) + " " +
                  std::string(chat::status_reason(status)));

  if (status < 200 || status > 299) {
    std::string error_body;
    try {
      while (auto chunk = co_await response->next_chunk()) {
        if (error_body.size() < kErrorBodyKeepBytes)
          error_body.append(chunk->substr(0, kErrorBodyKeepBytes - error_body.size()));
      }
    } catch (const chat::HttpReadError&) {
      if (cancel->cancelled()) throw shell::Error(kCancelledText);
      error_body = "Unknown server error";
    }
    throw shell::Error(chat::map_backend_error(static_cast<std::uint16_t>(status), error_body, kLabel));
  }

  chat::AnswerStreamReader reader(
      args.request_id, [&app](const std::string& name, const shell::json& payload) { app.emit(name, payload); },
      [](const std::string& line) { shell::eprintln(line); });
  while (true) {
    std::optional<std::string> chunk;
    try {
      chunk = co_await response->next_chunk();
    } catch (const chat::HttpReadError& e) {
      if (cancel->cancelled()) throw shell::Error(kCancelledText);
      throw shell::Error(std::string("Failed to read chat stream: ") + e.what());
    }
    // A cancel that lands between two reads ends the answer here: nothing more is emitted.
    if (cancel->cancelled()) throw shell::Error(kCancelledText);
    if (!chunk) break;
    if (auto error = reader.feed(*chunk)) throw shell::Error(*error);
  }
  co_return reader.answer_text();
}

}  // namespace

boost::asio::awaitable<shell::json> chat_stream_response_command(shell::App& app, shell::Invoke call) {
  // Each answer's exchange runs on a strand of its own, its connection's end included.
  auto strand = boost::asio::make_strand(app.runtime().io());
  co_return co_await boost::asio::co_spawn(strand, stream_answer(app, strand, std::move(call)),
                                           boost::asio::use_awaitable);
}

}  // namespace pellaro
