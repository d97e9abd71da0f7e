// "opener": links and folders with the desktop's default handler.
//   open_url           {url, with?}  -> null   (`with`, a program of the page's choosing, is refused)
//   reveal_item_in_dir {path}        -> null   (opens the folder that holds an absolute path)
// The URL is checked again here against the scope's URL patterns ({"url": glob}); file
// links are always refused. The handler (xdg-open, or the program named by the environment
// variable that the application context gives, which tests set) gets the link as one argument, without a shell; the
// call is answered once the handler has run for a moment without failing, or has succeeded: a handler that gives
// up at once (xdg-open with no program for mailto: links exits with status 3) fails the call, so the page can say so.
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include "shell/app.h"
#include "shell/args.h"
#include "shell/permissions.h"
#include "shell/services/child_process.h"
#include "shell/services/services.h"

namespace shell::services {
namespace {

bool url_matches(const json& list, const std::string& url) {
  if (!list.is_array()) return false;
  for (const auto& entry : list)
    if (entry.is_object() && entry.contains("url") && entry["url"].is_string() &&
        glob_match(entry["url"].get<std::string>(), url))
      return true;
  return false;
}

bool starts_with_ignoring_case(const std::string& text, const std::string& prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

/// The child's exit status when it ends within `limit` (then it is reaped), else nullopt.
std::optional<ExitStatus> exited_within(pid_t pid, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    siginfo_t info{};
    int r = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    if (r == 0 && info.si_pid == pid) return reap(pid);
    if ((r != 0 && errno != EINTR) || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void open_with_handler(const std::string& program_variable, const std::string& target,
                       std::chrono::milliseconds handler_verdict) {
  const char* configured = program_variable.empty() ? nullptr : std::getenv(program_variable.c_str());
  std::string program = configured && *configured ? configured : "xdg-open";
  auto path = find_program(program);
  if (!path) throw Error("cannot open `" + target + "`: " + program + " was not found");
  ChildSpec spec;
  spec.path = *path;
  spec.argv = {program, target};
  spec.capture_output = false;
  auto child = start_child(spec);
  if (auto status = exited_within(child.pid, handler_verdict)) {
    if (status->code == 0) return;
    throw Error("no program could open `" + target + "` (" + program + " ended with " +
                (status->code ? "status " + std::to_string(*status->code)
                              : "signal " + std::to_string(status->signal.value_or(0))) +
                ")");
  }
  // The handler may outlive the call (some stay until the browser exits): reap it aside.
  std::thread([pid = child.pid] { reap(pid); }).detach();
}

// A named coroutine: its parameters live in its frame (a lambda's captures would not outlive
// the call that made it).
boost::asio::awaitable<void> open_off_main(Invoke call, std::shared_ptr<const std::string> target,
                                           std::shared_ptr<const std::string> program_variable,
                                           std::chrono::milliseconds handler_verdict, Runtime& runtime) {
  try {
    // Jobs inside co_await capture by reference only: g++ 12 destroys temporaries of a
    // co_await expression twice, harmless only for trivially destructible ones. The frame
    // outlives the job.
    co_await runtime.blocking([&target, &program_variable, &handler_verdict] {
      open_with_handler(*program_variable, *target, handler_verdict);
    });
    call.resolve(nullptr);
  } catch (const std::exception& e) {
    call.reject(e.what());
  }
}

class OpenerService : public Service {
 public:
  explicit OpenerService(std::chrono::milliseconds handler_verdict) : handler_verdict_(handler_verdict) {}
  std::string name() const override { return "opener"; }

  void handle(App& app, const std::string& command, const Invoke& call) override {
    std::string target;
    if (command == "open_url") {
      auto url = arg<std::string>(call, "url");
      if (optional_arg<json>(call, "with")) throw Error("opening with a chosen program is not allowed");
      const auto& scope = call.scope();
      bool denied = scope.is_object() && scope.contains("deny") && url_matches(scope["deny"], url);
      bool allowed = scope.is_object() && scope.contains("allow") && url_matches(scope["allow"], url);
      if (starts_with_ignoring_case(url, "file:") || denied || !allowed)
        throw Error("opening `" + url + "` is not allowed");
      target = url;
    } else if (command == "reveal_item_in_dir") {
      std::filesystem::path path = arg<std::string>(call, "path");
      if (!path.is_absolute()) throw Error("`" + path.string() + "` is not an absolute path");
      std::error_code ec;
      if (!std::filesystem::exists(path, ec)) throw Error("`" + path.string() + "` does not exist");
      target = path.lexically_normal().parent_path().string();
    } else {
      call.reject("plugin:opener|" + command + " not found");
      return;
    }
    app.runtime().spawn(open_off_main(call, std::make_shared<const std::string>(target),
                                      std::make_shared<const std::string>(app.context().config.opener_program_variable),
                                      handler_verdict_, app.runtime()));
  }

 private:
  std::chrono::milliseconds handler_verdict_;
};

}  // namespace

std::shared_ptr<Service> make_opener_service(std::chrono::milliseconds handler_verdict) {
  return std::make_shared<OpenerService>(handler_verdict);
}

}  // namespace shell::services
