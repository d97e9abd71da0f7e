// A service answers "plugin:<name>|<command>" calls. The bridge checks the permission
// table before a call reaches `handle`, and passes the grant's scope on the `Invoke`.
#pragma once
#include <string>

#include "shell/invoke.h"

namespace shell {

class App;

class Service {
 public:
  virtual ~Service() = default;
  virtual std::string name() const = 0;
  /// Called once when the application is built, before any window exists.
  virtual void start(App&) {}
  /// Called once when the application ends, after its windows are gone and before the
  /// runtime stops: ends at once whatever the service still has running (main thread).
  virtual void stop(App&) {}
  /// A new document has started in the window `window_label` (a load or a reload): what
  /// the previous document left open is no longer anyone's (main thread).
  virtual void document_started(App&, const std::string& /*window_label*/) {}
  /// Answers the call (now or later, from any thread). `command` is the part after "|".
  virtual void handle(App& app, const std::string& command, const Invoke& call) = 0;
};

/// A registered service whose operations cannot be offered on this platform: every
/// command answers the same clear error.
class UnsupportedService : public Service {
 public:
  explicit UnsupportedService(std::string name) : name_(std::move(name)) {}
  std::string name() const override { return name_; }
  void handle(App&, const std::string& command, const Invoke& call) override {
    call.reject("plugin:" + name_ + "|" + command + " is not supported on this platform");
  }

 private:
  std::string name_;
};

}  // namespace shell
