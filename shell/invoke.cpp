#include "shell/invoke.h"

namespace shell {

Invoke::Invoke(std::string command, json args, std::string window_label, Reply reply, json scope)
    : call_(std::make_shared<Call>()) {
  call_->command = std::move(command);
  call_->args = std::move(args);
  call_->window_label = std::move(window_label);
  call_->reply = std::move(reply);
  call_->scope = std::move(scope);
}

bool Invoke::resolve(const json& value) const {
  if (call_->answered.exchange(true)) return false;
  if (call_->reply) call_->reply(true, value);
  return true;
}

bool Invoke::resolve(json&& value) const {
  if (call_->answered.exchange(true)) return false;
  if (call_->reply) call_->reply(true, std::move(value));
  return true;
}

bool Invoke::reject(const std::string& message) const {
  if (call_->answered.exchange(true)) return false;
  if (call_->reply) call_->reply(false, message);
  return true;
}

Invoke::Call::~Call() {
  if (!answered.exchange(true) && reply) reply(false, "command `" + command + "` ended without an answer");
}

}  // namespace shell
