// Screen capture commands. Window work runs on the main thread (shell::on_main); grabs,
// encoding (the JSON text of the results too) and releasing photographs run in the
// blocking pool, so that neither the main thread nor a runtime worker waits on the X
// server or on the JPEG encoder.
//
// The lambdas handed to co_await capture only references to this coroutine's locals:
// GCC 12 may destroy a temporary inside a co_await expression twice, which frees any
// string or shared_ptr captured by value a second time. For the same reason results come
// back through references too, not as on_main's return value (a returned record lost its
// std::optional<shell::Monitor> member on the way).
#include "capture/commands.h"

// GCC 12 pairs Asio's recycling coroutine-frame allocator (aligned_alloc) with its sized
// delete and warns falsely on large frames.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <optional>
#include <string_view>

#include "capture/image.h"
#include "capture/monitor_choice.h"
#include "capture/selection_coords.h"
#include "capture/state.h"
#include "platform/display/display.h"
#include "platform/platform.h"
#include "shell/log.h"
#include "shell/main_thread.h"

namespace pellaro {

namespace {

using platform::display::DisplayError;
using platform::display::DisplayMonitor;

constexpr std::string_view kOverlayPrefix = "capture-overlay-";

std::string overlay_label(std::size_t index) { return std::string(kOverlayPrefix) + std::to_string(index); }

// Main thread.
void destroy_overlays(shell::App& app) {
  for (const auto& label : app.window_labels()) {
    if (!label.starts_with(kOverlayPrefix)) continue;
    try {
      if (auto window = app.get_window(label)) window->destroy();
    } catch (const std::exception&) {
    }
  }
}

// Releasing a 4K photograph gives back tens of megabytes, which takes milliseconds: done
// on the blocking pool, not on the main thread.
void release_elsewhere(shell::App& app, std::map<std::size_t, MonitorInfo> photographs) {
  if (photographs.empty()) return;
  app.runtime().post_blocking([photographs = std::move(photographs)] {});
}

// Main thread. Also the clean-up after a failed selection start or a failed encode: the
// user must not be left with overlays that no longer lead anywhere.
void close_overlays(shell::App& app) {
  auto& state = app.state<CaptureState>();
  std::map<std::size_t, MonitorInfo> photographs;
  {
    std::lock_guard lock(state.monitors_mutex);
    state.selection.fetch_add(1);  // a start still opening overlays stops here
    photographs.swap(state.monitors);
  }
  release_elsewhere(app, std::move(photographs));
  destroy_overlays(app);
  state.capturing.store(false, std::memory_order_release);
  if (app.get_window("main")) app.emit("capture-closed", nullptr);
}

boost::asio::awaitable<void> pause(std::chrono::milliseconds duration) {
  if (duration.count() <= 0) co_return;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

std::shared_ptr<platform::display::DisplayCapture> display_or_throw(shell::App& app) {
  try {
    return app.state<platform::Platform>().display();
  } catch (const DisplayError& e) {
    throw shell::Error(std::string("Failed to get monitors: ") + e.what());
  }
}

std::vector<DisplayMonitor> list_monitors(platform::display::DisplayCapture& display) {
  std::vector<DisplayMonitor> monitors;
  try {
    monitors = display.monitors();
  } catch (const DisplayError& e) {
    throw shell::Error(std::string("Failed to get monitors: ") + e.what());
  }
  if (monitors.empty()) throw shell::Error("No monitors found");
  return monitors;
}

shell::WindowOptions overlay_options(std::size_t index, const DisplayMonitor& capture_monitor,
                                     const std::vector<shell::Monitor>& layout) {
  shell::WindowOptions o;
  o.label = overlay_label(index);
  o.url = "index.html";
  o.title = "Screen Capture";
  if (index < layout.size()) {
    const auto& m = layout[index];
    double scale = m.scale_factor > 0 ? m.scale_factor : 1.0;
    o.inner_size = {m.size.width / scale, m.size.height / scale};
    // The shell places windows in physical pixels: the monitor's own origin is the
    // logical position times the scale factor.
    o.position = m.position;
  } else {
    o.inner_size = {static_cast<double>(capture_monitor.width), static_cast<double>(capture_monitor.height)};
    o.position = shell::PhysicalPosition{capture_monitor.x, capture_monitor.y};
  }
  o.resizable = false;
  o.minimizable = false;
  o.maximizable = false;
  o.closable = false;
  o.decorations = false;
  o.transparent = true;
  o.visible = false;
  o.always_on_top = true;
  o.focus = true;
  o.accept_first_mouse = true;
  return o;
}

template <class F>
void ignore_failure(F&& fn) {
  try {
    fn();
  } catch (const std::exception&) {
  }
}

}  // namespace

boost::asio::awaitable<shell::json> start_screen_capture_command(shell::App& app, shell::Invoke) {
  auto& state = app.state<CaptureState>();
  auto display = display_or_throw(app);
  auto monitors = co_await app.runtime().blocking([&display] { return list_monitors(*display); });

  std::vector<shell::Monitor> layout;
  try {
    co_await shell::on_main([&app, &layout] { layout = app.available_monitors(); });
  } catch (const std::exception& e) {
    throw shell::Error(std::string("Failed to get monitor layout: ") + e.what());
  }
  if (layout.size() != monitors.size())
    shell::eprintln(shell::cat("Monitor count mismatch between capture (", monitors.size(), ") and layout (",
                               layout.size(), "); falling back to capture dimensions"));

  if (state.capturing.load(std::memory_order_acquire)) co_await shell::on_main([&app] { close_overlays(app); });
  const std::uint64_t selection = state.selection.fetch_add(1) + 1;
  state.capturing.store(true, std::memory_order_release);
  // A cancel or a selection (or a newer start) may end this selection at any await below;
  // from then on this start opens nothing more and answers without error.
  auto current = [&state, &selection] { return state.selection.load() == selection; };

  // Every monitor is photographed before any new overlay exists, so none shows in them.
  struct Photos {
    std::map<std::size_t, MonitorInfo> images;
    std::optional<std::string> error;
  };
  auto photos = co_await app.runtime().blocking([&display, &monitors] {
    Photos out;
    for (std::size_t i = 0; i < monitors.size(); ++i) {
      try {
        out.images[i].image = std::make_shared<const platform::display::RgbaImage>(display->capture(monitors[i]));
      } catch (const DisplayError& e) {
        out.images.clear();
        out.error = shell::cat("Failed to capture monitor ", i, ": ", e.what());
        break;
      }
    }
    return out;
  });
  if (photos.error) {
    if (current()) state.capturing.store(false, std::memory_order_release);
    throw shell::Error(*photos.error);
  }
  {
    std::lock_guard lock(state.monitors_mutex);
    if (!current()) co_return nullptr;
    state.monitors = std::move(photos.images);
  }

  bool ended = false;
  co_await shell::on_main([&app, &current, &ended] {
    ended = !current();
    if (!ended) destroy_overlays(app);
  });
  if (ended) co_return nullptr;

  std::optional<std::size_t> first_primary;
  for (std::size_t j = 0; j < monitors.size(); ++j) {
    if (monitors[j].is_primary && !first_primary) first_primary = j;
    auto options = overlay_options(j, monitors[j], layout);
    std::optional<std::string> failure;
    // Checked and created in one main-thread step: whatever ends the selection destroys
    // the overlays on the main thread after bumping the count.
    co_await shell::on_main([&app, &options, &failure, &current, &ended] {
      ended = !current();
      if (ended) return;
      try {
        app.create_window(options);
      } catch (const std::exception& e) {
        failure = e.what();
      }
    });
    if (ended) co_return nullptr;
    if (failure) {
      co_await shell::on_main([&app] { close_overlays(app); });
      throw shell::Error(shell::cat("Failed to create overlay window ", j, ": ", *failure));
    }
    co_await pause(state.overlay_pause);
    const bool primary = monitors[j].is_primary;
    co_await shell::on_main([&app, &options, &primary, &current] {
      auto window = current() ? app.get_window(options.label) : nullptr;
      if (!window) return;
      ignore_failure([&] { window->show(); });
      ignore_failure([&] { window->set_always_on_top(true); });
      if (primary) ignore_failure([&] { window->set_focus(); });
      // The shell's window interface has no attention request; showing and focusing
      // the overlay already brings it forward on X11.
    });
  }

  co_await pause(state.overlay_pause);
  if (first_primary) {
    const std::string label = overlay_label(*first_primary);
    co_await shell::on_main([&app, &label, &current] {
      if (!current()) return;
      if (auto window = app.get_window(label)) ignore_failure([&] { window->set_focus(); });
    });
  }
  co_return nullptr;
}

boost::asio::awaitable<shell::json> capture_selected_area_command(shell::App& app, shell::Invoke call) {
  auto coords = shell::arg<SelectionCoords>(call, "coords");
  auto monitor_index = shell::arg<std::size_t>(call, "monitorIndex");
  auto& state = app.state<CaptureState>();

  struct Outcome {
    shell::json encoded;  // the JSON string, written here rather than on the main thread
    std::optional<std::string> error;
    bool clean_up = false;
    std::uint64_t selection = 0;  // the count this selection ended at (or was taken at)
  };
  // The photograph is taken out under the lock and encoded after it is released: a cancel
  // on the main thread meanwhile must not wait for the encoder.
  auto outcome = co_await app.runtime().blocking([&state, &coords, &monitor_index] {
    Outcome out;
    std::shared_ptr<const platform::display::RgbaImage> image;
    {
      std::lock_guard lock(state.monitors_mutex);
      auto node = state.monitors.extract(monitor_index);
      state.capturing.store(false, std::memory_order_release);
      if (node.empty()) {
        out.error = shell::cat("No captured image found for monitor ", monitor_index);
        return out;
      }
      if (coords.width == 0 || coords.height == 0) {
        out.error = "Invalid selection dimensions";
        return out;
      }
      image = node.mapped().image;
      out.selection = state.selection.load();
    }
    auto rect =
        capture::clamp_selection({coords.x, coords.y, coords.width, coords.height}, image->width, image->height);
    try {
      out.encoded = capture::encode_jpeg_base64_json(*image, rect);
    } catch (const std::exception& e) {
      out.error = e.what();
      out.clean_up = true;
      return out;
    }
    std::map<std::size_t, MonitorInfo> rest;  // declared first: freed after the lock is released
    std::lock_guard lock(state.monitors_mutex);
    // Unless a cancel or a new start ended this selection during the encoding.
    if (state.selection.load() == out.selection) {
      rest.swap(state.monitors);
      out.selection = state.selection.fetch_add(1) + 1;  // a start still opening overlays opens no more
    }
    return out;
  });
  auto same_selection = [&state, &outcome] { return state.selection.load() == outcome.selection; };
  if (outcome.error) {
    if (outcome.clean_up)
      co_await shell::on_main([&app, &same_selection] {
        if (same_selection()) close_overlays(app);
      });
    throw shell::Error(*outcome.error);
  }

  co_await shell::on_main([&app, &same_selection] {
    if (same_selection()) destroy_overlays(app);
  });
  app.emit("captured-selection", outcome.encoded);
  state.capturing.store(false, std::memory_order_release);
  co_return std::move(outcome.encoded);
}

boost::asio::awaitable<shell::json> capture_overlay_background_command(shell::App& app, shell::Invoke call) {
  auto monitor_index = shell::arg<std::size_t>(call, "monitorIndex");
  auto& state = app.state<CaptureState>();
  auto display = display_or_throw(app);
  co_return co_await app.runtime().blocking([&display, &state, monitor_index]() -> shell::json {
    if (display->compositing()) return nullptr;
    std::shared_ptr<const platform::display::RgbaImage> photograph;
    {
      std::lock_guard lock(state.monitors_mutex);
      auto it = state.monitors.find(monitor_index);
      if (it == state.monitors.end()) return nullptr;
      photograph = it->second.image;
    }
    return capture::encode_jpeg_base64_json(*photograph);
  });
}

boost::asio::awaitable<shell::json> capture_to_base64_command(shell::App& app, shell::Invoke call) {
  struct Reference {
    std::optional<shell::PhysicalPosition> position;
    std::optional<shell::PhysicalSize> size;
    std::optional<shell::Monitor> fallback;
  };
  const std::string& label = call.window_label();
  Reference r;
  co_await shell::on_main([&app, &label, &r] {
    auto window = app.get_window(label);
    if (window) ignore_failure([&] { r.fallback = window->current_monitor(); });
    if (!r.fallback) ignore_failure([&] { r.fallback = app.primary_monitor(); });
    if (window) {
      try {
        r.position = window->outer_position();
        r.size = window->outer_size();
      } catch (const std::exception&) {
        r.position.reset();
        r.size.reset();
      }
    }
  });
  capture::ReferenceRect ref;
  if (r.position && r.size)
    ref = capture::make_reference_rect(r.position->x, r.position->y, r.size->width, r.size->height);
  else if (r.fallback)
    ref = capture::make_reference_rect(r.fallback->position.x, r.fallback->position.y, r.fallback->size.width,
                                       r.fallback->size.height);
  else
    ref = capture::make_reference_rect(0, 0, 0, 0);

  auto display = display_or_throw(app);
  try {
    co_return co_await app.runtime().blocking([&display, &ref]() -> shell::json {
      auto monitors = list_monitors(*display);
      auto chosen = capture::choose_monitor(ref, monitors);
      platform::display::RgbaImage image;
      try {
        image = display->capture(monitors[*chosen]);
      } catch (const DisplayError& e) {
        throw shell::Error(std::string("Failed to capture image: ") + e.what());
      }
      return capture::encode_jpeg_base64_json(image);
    });
  } catch (const shell::Error&) {
    throw;
  } catch (const std::exception& e) {
    throw shell::Error(std::string("Task panicked: ") + e.what());
  }
}

shell::json close_overlay_window_command(shell::App& app, const shell::Invoke&) {
  close_overlays(app);
  return nullptr;
}

}  // namespace pellaro
