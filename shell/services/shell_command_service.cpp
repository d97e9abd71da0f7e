// "shell": running the programs the permission scope names, as an argument vector (never
// through a shell).
//   execute {program, args: [...], options: {cwd?, env?}} -> {code, signal, stdout, stderr}
//   spawn   {program, args: [...], options: {cwd?, env?}} -> pid
//   kill    {pid}                                          -> null (children of spawn only)
//   open    refused: links go through the opener service.
// Events of a spawned child go to the window that spawned it, and only to it:
//   name    "shell-child://<pid>"
//   payload {"event": "Stdout", "payload": "<one line, without its line break>"}
//           {"event": "Stderr", "payload": "<one line>"}
//           {"event": "Error", "payload": "<message>"}
//           {"event": "Terminated", "payload": {"code": <int or null>, "signal": <int or null>}}
//   in the order the lines were read; "Terminated" is the last event of a child.
//
// The scope (command scope of the grant) lists program entries
//   {"name", "cmd", "sidecar", "args": [[rule, ...], ...]}
// `program` must be an entry's `cmd` (or its `name`); the arguments must match one of the
// entry's lists rule by rule. A rule is a literal (the argument must equal it) or
//   {"accepts": "text"}    any one argument (a query: line breaks and any length included)
//   {"accepts": "digits"}  one or more ASCII digits
// These are plain checks, not regular expressions: std::regex recurses per character and
// overflows the stack on a long argument.
// When the application ends, every child still running (and whatever it started itself) is
// killed, so neither a long `execute` nor a watcher holds the exit up.
// Programs run in the application's references folder (<app data dir>/references), the
// only folder the pages run programs in: a given working directory must be that folder,
// and a call without one runs there too. The dynamic loader's variables (LD_*) cannot be
// set, since they would run other code inside an allowed program.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "shell/app.h"
#include "shell/args.h"
#include "shell/services/child_process.h"
#include "shell/services/services.h"
#include "shell/utf8.h"

namespace shell::services {
namespace {

bool argument_matches(const json& rule, const std::string& argument) {
  if (rule.is_string()) return rule.get<std::string>() == argument;
  if (!rule.is_object() || !rule.contains("accepts") || !rule["accepts"].is_string()) return false;
  const auto& kind = rule["accepts"].get_ref<const std::string&>();
  if (kind == "text") return true;
  if (kind == "digits")
    return !argument.empty() &&
           std::all_of(argument.begin(), argument.end(), [](char c) { return c >= '0' && c <= '9'; });
  return false;  // an unknown rule allows nothing
}

bool list_matches(const json& rules, const std::vector<std::string>& args) {
  if (!rules.is_array() || rules.size() != args.size()) return false;
  for (size_t i = 0; i < args.size(); ++i)
    if (!argument_matches(rules[i], args[i])) return false;
  return true;
}

bool arguments_allowed(const json& spec, const std::vector<std::string>& args) {
  if (spec.is_boolean()) return spec.get<bool>();
  if (!spec.is_array()) return false;
  // Either one list of rules or a list of alternative lists.
  bool alternatives =
      !spec.empty() && std::all_of(spec.begin(), spec.end(), [](const json& e) { return e.is_array(); });
  if (!alternatives) return list_matches(spec, args);
  return std::any_of(spec.begin(), spec.end(), [&](const json& list) { return list_matches(list, args); });
}

bool names(const json& entry, const std::string& program) {
  return entry.is_object() &&
         ((entry.contains("cmd") && entry["cmd"] == program) || (entry.contains("name") && entry["name"] == program));
}

/// The program to run for an allowed call; throws the refusal otherwise.
std::string allowed_program(const json& scope, const std::string& program, const std::vector<std::string>& args) {
  if (scope.is_object() && scope.contains("deny"))
    for (const auto& entry : scope["deny"])
      if (names(entry, program)) throw Error("program `" + program + "` is not allowed");
  bool known = false;
  if (scope.is_object() && scope.contains("allow"))
    for (const auto& entry : scope["allow"]) {
      if (!names(entry, program) || entry.value("sidecar", false) || !entry.contains("cmd") ||
          !entry["cmd"].is_string())
        continue;
      known = true;
      if (arguments_allowed(entry.value("args", json(false)), args)) return entry["cmd"].get<std::string>();
    }
  if (!known) throw Error("program `" + program + "` is not allowed");
  throw Error("these arguments are not allowed for program `" + program + "`");
}

class ShellCommandService : public Service, public std::enable_shared_from_this<ShellCommandService> {
 public:
  std::string name() const override { return "shell"; }

  ~ShellCommandService() override {
    kill_all();
    std::unique_lock lock(mutex_);
    readers_done_.wait(lock, [&] { return readers_ == 0; });
  }

  void stop(App&) override { kill_all(); }

  void handle(App& app, const std::string& command, const Invoke& call) override {
    if (command == "open") {
      call.reject("plugin:shell|open is not available: links are opened by the opener service");
      return;
    }
    if (command == "kill") {
      auto pid = arg<std::int32_t>(call, "pid");
      std::lock_guard lock(mutex_);
      auto it = children_.find(pid);
      // Known and not yet reaped, so the pid still belongs to our child.
      if (it == children_.end() || pid <= 0) {
        call.reject("process " + std::to_string(pid) + " was not started by this service");
        return;
      }
      if (::kill(pid, SIGKILL) != 0) {
        call.reject("cannot kill process " + std::to_string(pid) + ": " + std::strerror(errno));
        return;
      }
      call.resolve(nullptr);
      return;
    }
    if (command != "execute" && command != "spawn") {
      call.reject("plugin:shell|" + command + " not found");
      return;
    }
    auto spec = child_spec(app, call);
    if (command == "spawn") {
      spawn(app, call, std::move(spec));
      return;
    }
    app.runtime().spawn(
        execute_off_main(shared_from_this(), call, std::make_shared<const ChildSpec>(std::move(spec)), app.runtime()));
  }

 private:
  // Each child leads its own process group: killing the group also ends what it started,
  // which would otherwise keep its output pipes open.
  void kill_all() {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (auto& [pid, label] : children_) kill_group(pid);
    for (pid_t pid : executing_) kill_group(pid);
  }
  static void kill_group(pid_t pid) {
    if (::kill(-pid, SIGKILL) != 0) ::kill(pid, SIGKILL);
  }

  // A named coroutine: its parameters live in its frame (a lambda's captures would not
  // outlive the call that made it).
  static boost::asio::awaitable<void> execute_off_main(std::shared_ptr<ShellCommandService> self, Invoke call,
                                                       std::shared_ptr<const ChildSpec> spec, Runtime& runtime) {
    try {
      // Jobs inside co_await capture by reference only: g++ 12 destroys temporaries of a
      // co_await expression twice, harmless only for trivially destructible ones. The
      // frame outlives the job.
      auto result = co_await runtime.blocking([&self, &spec] { return self->run_to_end(*spec); });
      call.resolve(result);
    } catch (const std::exception& e) {
      call.reject(e.what());
    }
  }

  static ChildSpec child_spec(App& app, const Invoke& call) {
    auto program = arg<std::string>(call, "program");
    auto args = optional_arg<std::vector<std::string>>(call, "args").value_or(std::vector<std::string>{});
    auto options = optional_arg<json>(call, "options").value_or(json::object());
    auto cmd = allowed_program(call.scope(), program, args);
    ChildSpec spec;
    auto path = find_program(cmd);
    if (!path) throw Error("program not found: " + cmd);
    spec.path = *path;
    spec.own_process_group = true;
    // A watcher left behind by a crashed application would hold the folder's index lock.
    spec.end_with_parent = true;
    spec.argv.push_back(cmd);
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    std::error_code ec;
    auto references = std::filesystem::weakly_canonical(app.app_data_dir() / "references", ec);
    if (ec || references.empty()) throw Error("the references folder is not available: " + ec.message());
    if (options.is_object() && options.contains("cwd") && !options["cwd"].is_null()) {
      if (!options["cwd"].is_string()) throw Error("invalid working directory");
      auto wanted = std::filesystem::weakly_canonical(options["cwd"].get<std::string>(), ec);
      if (wanted != references)
        throw Error("working directory `" + options["cwd"].get<std::string>() + "` is not allowed");
    }
    // Never the application's own working folder: the program would index or search
    // whatever lies there. A missing folder fails the start instead.
    spec.cwd = references.string();
    if (options.is_object() && options.contains("env") && options["env"].is_object()) {
      for (const auto& [key, value] : options["env"].items()) {
        if (key.empty() || key.find('=') != std::string::npos || key.rfind("LD_", 0) == 0 || !value.is_string())
          throw Error("environment variable `" + key + "` cannot be set");
        spec.env[key] = value.get<std::string>();
      }
    }
    return spec;
  }

  /// Reads both pipes until the child closes them; `on_chunk(is_stderr, bytes)`.
  template <class F>
  static void read_pipes(int out_fd, int err_fd, F on_chunk) {
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    int open = 2;
    char buffer[65536];
    while (open > 0) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          ::close(fds[i].fd);
          fds[i].fd = -1;
          --open;
        } else {
          on_chunk(i == 1, std::string_view(buffer, static_cast<size_t>(n)));
        }
      }
    }
    for (auto& f : fds)
      if (f.fd >= 0) ::close(f.fd);
  }

  static json exit_json(const ExitStatus& status) {
    return json{{"code", status.code ? json(*status.code) : json(nullptr)},
                {"signal", status.signal ? json(*status.signal) : json(nullptr)}};
  }

  json run_to_end(const ChildSpec& spec) {
    Child child;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) throw Error("the application is ending");
      child = start_child(spec);
      executing_.insert(child.pid);
    }
    std::string out, err;
    read_pipes(child.stdout_fd, child.stderr_fd,
               [&](bool is_err, std::string_view bytes) { (is_err ? err : out).append(bytes); });
    // Forgotten before it is reaped, so a kill never reaches a reused pid.
    wait_exited(child.pid);
    {
      std::lock_guard lock(mutex_);
      executing_.erase(child.pid);
    }
    auto status = reap(child.pid);
    json result = exit_json(status);
    result["stdout"] = decode_utf8_lossy(out);
    result["stderr"] = decode_utf8_lossy(err);
    return result;
  }

  void spawn(App& app, const Invoke& call, ChildSpec spec) {
    std::lock_guard lock(mutex_);
    if (stopping_) throw Error("the application is ending");
    auto child = start_child(spec);
    std::string label = call.window_label();
    children_[child.pid] = label;
    call.resolve(child.pid);
    ++readers_;
    std::thread([this, &app, child, label] { follow(app, child, label); }).detach();
  }

  void follow(App& app, Child child, const std::string& label) {
    std::string event = "shell-child://" + std::to_string(child.pid);
    auto send = [&](const char* kind, json payload) {
      std::lock_guard lock(mutex_);
      if (!stopping_) app.emit_to(label, event, json{{"event", kind}, {"payload", std::move(payload)}});
    };
    std::string pending[2];
    read_pipes(child.stdout_fd, child.stderr_fd, [&](bool is_err, std::string_view bytes) {
      auto& buffer = pending[is_err ? 1 : 0];
      buffer.append(bytes);
      size_t start = 0, end;
      while ((end = buffer.find('\n', start)) != std::string::npos) {
        send(is_err ? "Stderr" : "Stdout", decode_utf8_lossy(std::string_view(buffer).substr(start, end - start)));
        start = end + 1;
      }
      buffer.erase(0, start);
    });
    if (!pending[0].empty()) send("Stdout", decode_utf8_lossy(pending[0]));
    if (!pending[1].empty()) send("Stderr", decode_utf8_lossy(pending[1]));
    wait_exited(child.pid);
    {
      std::lock_guard lock(mutex_);
      children_.erase(child.pid);
    }
    send("Terminated", exit_json(reap(child.pid)));
    std::lock_guard lock(mutex_);
    if (--readers_ == 0) readers_done_.notify_all();
  }

  std::mutex mutex_;
  bool stopping_ = false;
  std::map<pid_t, std::string> children_;  // spawned and not yet reaped -> window label
  std::set<pid_t> executing_;              // children of `execute` still running
  size_t readers_ = 0;                     // follow() threads still running; the destructor waits for them
  std::condition_variable readers_done_;
};

}  // namespace

std::shared_ptr<Service> make_shell_command_service() { return std::make_shared<ShellCommandService>(); }

}  // namespace shell::services
