#include "api/chat/commands.h"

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

}  // namespace

boost::asio::awaitable<shell::json> chat_stream_response_command(shell::App& app, shell::Invoke call) {
  chat::ChatStreamArgs args = take_args(call);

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
      response = co_await chat::http_post_streaming(app.runtime().io().get_executor(), *target, headers, body.dump());
    } catch (const std::exception& e) {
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
      throw shell::Error(std::string("Failed to read chat stream: ") + e.what());
    }
    if (!chunk) break;
    if (auto error = reader.feed(*chunk)) throw shell::Error(*error);
  }
  co_return reader.answer_text();
}

}  // namespace pellaro
