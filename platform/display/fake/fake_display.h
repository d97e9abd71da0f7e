// A scripted display service for tests: monitors, the image each monitor photographs as,
// injected failures, and a record of what was photographed.
#pragma once
#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "platform/display/display.h"

namespace platform::display {

class FakeDisplay : public DisplayCapture {
 public:
  /// A solid image of `width` x `height` in one colour.
  static RgbaImage solid(std::uint32_t width, std::uint32_t height, std::uint8_t r, std::uint8_t g, std::uint8_t b);

  std::vector<DisplayMonitor> monitors() override;
  RgbaImage capture(const DisplayMonitor& monitor) override;
  bool compositing() override;

  /// Whether a compositing manager is reported (default true).
  void set_compositing(bool on);

  void set_monitors(std::vector<DisplayMonitor> monitors);
  /// The photograph of the monitor named `name`; without one a monitor photographs as a
  /// solid grey image of its own size.
  void set_image(const std::string& name, RgbaImage image);
  /// Listing fails with `error` (nullopt: succeeds again).
  void fail_monitors(std::optional<std::string> error);
  /// Photographing the monitor named `name` fails with `error`.
  void fail_capture(const std::string& name, std::string error);
  /// Called at the start of every photograph, on the photographing thread.
  void on_capture(std::function<void(const DisplayMonitor&)> hook);
  /// Names of the monitors photographed so far, in order.
  std::vector<std::string> captured() const;

 private:
  mutable std::mutex mutex_;
  std::vector<DisplayMonitor> monitors_;
  std::map<std::string, RgbaImage> images_;
  std::optional<std::string> monitors_error_;
  std::map<std::string, std::string> capture_errors_;
  std::function<void(const DisplayMonitor&)> hook_;
  bool compositing_ = true;
  std::vector<std::string> captured_;
};

}  // namespace platform::display
