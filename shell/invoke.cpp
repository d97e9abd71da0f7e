/*
 * One atomic exchange on the shared `answered` flag decides who answers: resolve, reject or the
 * destructor of the last copy, whichever comes first, and a later attempt sends nothing. Parts
 * sent ahead either go straight to the caller or wait in `held` until resolve puts them in front
 * of its value.
 */
#include "shell/invoke.h"

namespace shell {

Invoke::Invoke(std::string command, json args, std::string window_label, Reply reply, json scope, Parts parts)
    : call_(std::make_shared<Call>()) {
  call_->command = std::move(command);
  call_->args = std::move(args);
  call_->window_label = std::move(window_label);
  call_->reply = std::move(reply);
  call_->scope = std::move(scope);
  call_->parts = std::move(parts);
}

bool Invoke::resolve(const json& value) const { return resolve(json(value)); }

bool Invoke::resolve(json&& value) const {
  if (call_->answered.exchange(true)) return false;
  {
    std::lock_guard lock(call_->held_mutex);
    // Both sides must be raw array parts to be joined: held `[1,2]` and the answer `[3]` become
    // two parts, written later as `[1,2,3]`.
    if (!call_->held.empty() && is_raw_json_array_parts(value)) {
      for (auto& part : value) call_->held.push_back(std::move(part));
      value = std::move(call_->held);
    }
  }
  if (call_->reply) call_->reply(true, std::move(value));
  return true;
}

bool Invoke::send_parts(json&& parts) const {
  if (call_->answered.load()) return false;
  if (call_->parts) {
    call_->parts(std::move(parts));
    return true;
  }
  std::lock_guard lock(call_->held_mutex);
  // The first push_back turns the null `held` into an array.
  for (auto& part : parts) call_->held.push_back(std::move(part));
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
