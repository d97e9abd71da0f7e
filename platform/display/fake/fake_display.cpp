/*
 * Answers display requests from scripted state instead of a screen. Setters store monitors,
 * images, errors and a hook; listing and photographing read them back, and each photograph that
 * gets past the hook adds its monitor's name to a log. One mutex guards this state, so a test may
 * script from one thread while another photographs, but it is not held while the hook runs.
 */
#include "platform/display/fake/fake_display.h"

#include <cstring>

namespace platform::display {

namespace {

// The photograph a real grab would hand over: a fresh buffer of the same bytes.
RgbaImage copy_of(const RgbaImage& image) {
  RgbaImage out{image.width, image.height, Pixels(image.pixels.size())};
  if (!image.pixels.empty()) std::memcpy(out.pixels.data(), image.pixels.data(), image.pixels.size());
  return out;
}

}  // namespace

RgbaImage FakeDisplay::solid(std::uint32_t width, std::uint32_t height, std::uint8_t r, std::uint8_t g,
                             std::uint8_t b) {
  RgbaImage image{width, height, {}};
  // Widened before multiplying, since the product can pass 32 bits: 40000 x 40000 needs
  // 6,400,000,000 bytes. The new bytes are unset until the loop fills them.
  image.pixels.resize(static_cast<std::size_t>(width) * height * 4);
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
    image.pixels[i] = r;
    image.pixels[i + 1] = g;
    image.pixels[i + 2] = b;
    image.pixels[i + 3] = 255;
  }
  return image;
}

std::vector<DisplayMonitor> FakeDisplay::monitors() {
  std::lock_guard lock(mutex_);
  if (monitors_error_) throw DisplayError(*monitors_error_);
  return monitors_;
}

RgbaImage FakeDisplay::capture(const DisplayMonitor& monitor) {
  std::function<void(const DisplayMonitor&)> hook;
  {
    std::lock_guard lock(mutex_);
    // Copied out so the call below runs without the lock: the mutex is not recursive, and a hook
    // that calls a setter would otherwise deadlock.
    hook = hook_;
  }
  if (hook) hook(monitor);
  std::lock_guard lock(mutex_);
  // Logged before the outcome is known, so failed photographs are listed too. A scripted error
  // wins over a scripted image.
  captured_.push_back(monitor.name);
  if (auto it = capture_errors_.find(monitor.name); it != capture_errors_.end()) throw DisplayError(it->second);
  if (auto it = images_.find(monitor.name); it != images_.end()) return copy_of(it->second);
  return solid(monitor.width, monitor.height, 128, 128, 128);
}

void FakeDisplay::set_monitors(std::vector<DisplayMonitor> monitors) {
  std::lock_guard lock(mutex_);
  monitors_ = std::move(monitors);
}

void FakeDisplay::set_image(const std::string& name, RgbaImage image) {
  std::lock_guard lock(mutex_);
  images_[name] = std::move(image);
}

void FakeDisplay::fail_monitors(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  monitors_error_ = std::move(error);
}

void FakeDisplay::fail_capture(const std::string& name, std::string error) {
  std::lock_guard lock(mutex_);
  capture_errors_[name] = std::move(error);
}

void FakeDisplay::on_capture(std::function<void(const DisplayMonitor&)> hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

std::vector<std::string> FakeDisplay::captured() const {
  std::lock_guard lock(mutex_);
  return captured_;
}

bool FakeDisplay::compositing() {
  std::lock_guard lock(mutex_);
  return compositing_;
}

void FakeDisplay::set_compositing(bool on) {
  std::lock_guard lock(mutex_);
  compositing_ = on;
}

}  // namespace platform::display
