#include "window/overlay_panel.h"

#include <unistd.h>

#include "platform/platform.h"
#include "shell/error.h"
#include "shell/utf8.h"

namespace pellaro {
namespace {

void print_line(const std::string& text) {
  std::string line = text + "\n";
  // One write, so the line never interleaves with output of other threads.
  size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(STDOUT_FILENO, line.data() + done, line.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace

void panel_listener(const shell::App& app, const std::string& callback_name) {
  auto name = shell::decode_utf8_lossy(callback_name);
  if (name == "window_did_become_key")
    print_line("[info]: \"" + app.context().package.name + "\" panel becomes key window!");
  else if (name == "window_did_resign_key")
    print_line("[info]: panel resigned from key window!");
}

void init_overlay_panel(shell::App& app) {
  auto window = app.get_window("main");
  if (!window) throw shell::Error("Window main not found");
  app.state<platform::Platform>().panel->make_panel(*window, platform::panel::PanelHints{});

  auto delegate = std::make_shared<MyPanelDelegate>();
  shell::App* handle = &app;
  delegate->set_listener([handle](const char* name) { panel_listener(*handle, name ? name : ""); });
  // The window keeps the delegate alive as long as it exists.
  window->on_focus_changed([delegate](bool focused) {
    if (focused)
      delegate->window_did_become_key();
    else
      delegate->window_did_resign_key();
  });

  // No process is left running without its bar: closing "main" ends the application.
  window->on_close_requested([handle] {
    handle->exit(0);
    return false;
  });
}

}  // namespace pellaro
