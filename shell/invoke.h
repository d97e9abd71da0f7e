// One command call from a web view: the name, the JSON arguments, the calling window,
// and a reply that is sent exactly once. Copies share the call; if the last copy goes
// away unanswered the call is rejected, so a page never waits forever.
#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "shell/json.h"

namespace shell {

class Invoke {
 public:
  /// `ok` true: `value` is the result; false: `value` is the error text. Taken by value so
  /// that a large answer (rows, an image) can be moved along instead of copied.
  using Reply = std::function<void(bool ok, json value)>;
  /// Takes the first elements of an array answer (raw_json_array_parts) ahead of the answer.
  using Parts = std::function<void(json parts)>;

  Invoke(std::string command, json args, std::string window_label, Reply reply, json scope = nullptr,
         Parts parts = nullptr);

  const std::string& command() const { return call_->command; }
  const json& args() const { return call_->args; }
  /// The same for a handler that moves a large value out instead of copying it (copies of
  /// a call share its arguments, so a later reader finds what was left).
  json& args_to_take_from() const { return call_->args; }
  const std::string& window_label() const { return call_->window_label; }
  /// Scope of the permission grant that allowed a service command (null otherwise).
  const json& scope() const { return call_->scope; }

  /// Answer with a value; later answers are ignored. Returns false if already answered.
  bool resolve(const json& value = nullptr) const;
  bool resolve(json&& value) const;
  bool reject(const std::string& message) const;
  /// The first elements of an array answer, sent while the rest is still being made: the
  /// answer that follows is the rest, in parts. Where the caller takes no parts they are held
  /// and joined in front of the answer; a rejection drops them. False once answered.
  bool send_parts(json&& parts) const;
  bool answered() const { return call_->answered.load(); }

 private:
  struct Call {
    std::string command;
    json args;
    std::string window_label;
    json scope;
    Reply reply;
    Parts parts;
    std::mutex held_mutex;
    json held;  // parts sent ahead where the caller takes none (null until the first)
    std::atomic<bool> answered{false};
    ~Call();
  };
  std::shared_ptr<Call> call_;
};

}  // namespace shell
