// X11 display capture: monitors from XRandR (XRRGetMonitors), photographs with
// XShmGetImage on the root window into one shared-memory segment kept between grabs, or
// XGetImage where MIT-SHM cannot be used (a remote server, or a shared-memory segment the
// server may not attach).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

#include "platform/display/display.h"
#include "platform/x11/error_trap.h"

namespace platform::display {

namespace {

// One capture's requests at a time are judged; the process-wide handler is the trap
// owner's (platform/x11), shared with the key grabs.
std::mutex trap_mutex;

class ErrorTrap {
 public:
  explicit ErrorTrap(::Display* display) : lock_(trap_mutex), trap_(display) {}
  /// Waits for the server's answers and returns the first error code (0 when none).
  int finish() { return trap_.finish(); }

 private:
  std::lock_guard<std::mutex> lock_;
  platform::x11::ErrorTrap trap_;
};

std::string error_text(::Display* display, int code) {
  char buffer[256] = {0};
  XGetErrorText(display, code, buffer, sizeof buffer);
  return buffer;
}

// Position of a colour channel inside a pixel value and its width in bits.
struct Channel {
  int shift = 0;
  int bits = 0;
  explicit Channel(unsigned long mask) {
    if (!mask) return;
    shift = std::countr_zero(mask);
    bits = std::popcount(mask);
  }
  std::uint8_t value(unsigned long pixel, unsigned long mask) const {
    if (!bits) return 0;
    unsigned long v = (pixel & mask) >> shift;
    if (bits >= 8) return static_cast<std::uint8_t>(v >> (bits - 8));
    unsigned long max = (1ul << bits) - 1;
    return static_cast<std::uint8_t>((v * 255 + max / 2) / max);
  }
};

// Little-endian pixel words 0xXXRRGGBB into bytes R, G, B, 255 (words 0xFFBBGGRR), four
// pixels per step in a vector the compiler maps onto SIMD registers: byte by byte a 4K
// frame took three times as long.
void bgrx_to_rgba(const std::uint8_t* src, std::uint8_t* dst, std::size_t pixels) {
  using Words = std::uint32_t __attribute__((vector_size(16)));
  std::size_t x = 0;
  for (; x + 4 <= pixels; x += 4, src += 16, dst += 16) {
    Words v;
    std::memcpy(&v, src, 16);
    v = ((v >> 16) & 0xffu) | (v & 0xff00u) | ((v & 0xffu) << 16) | 0xff000000u;
    std::memcpy(dst, &v, 16);
  }
  for (; x < pixels; ++x, src += 4, dst += 4) {
    std::uint32_t v;
    std::memcpy(&v, src, 4);
    v = ((v >> 16) & 0xffu) | (v & 0xff00u) | ((v & 0xffu) << 16) | 0xff000000u;
    std::memcpy(dst, &v, 4);
  }
}

RgbaImage to_rgba(XImage* image) {
  RgbaImage out;
  out.width = static_cast<std::uint32_t>(image->width);
  out.height = static_cast<std::uint32_t>(image->height);
  out.pixels.resize(static_cast<std::size_t>(out.width) * out.height * 4);  // not zeroed: every byte is set below
  std::uint8_t* dst = out.pixels.data();
  if (image->bits_per_pixel == 32 && image->byte_order == LSBFirst && image->red_mask == 0xff0000 &&
      image->green_mask == 0xff00 && image->blue_mask == 0xff) {
    // The common TrueColor layout: bytes B, G, R, X.
    for (int y = 0; y < image->height; ++y) {
      const auto* src =
          reinterpret_cast<const std::uint8_t*>(image->data) + static_cast<std::size_t>(y) * image->bytes_per_line;
      if constexpr (std::endian::native == std::endian::little) {
        bgrx_to_rgba(src, dst, static_cast<std::size_t>(image->width));
        dst += static_cast<std::size_t>(image->width) * 4;
      } else {
        for (int x = 0; x < image->width; ++x, src += 4, dst += 4) {
          dst[0] = src[2];
          dst[1] = src[1];
          dst[2] = src[0];
          dst[3] = 255;
        }
      }
    }
    return out;
  }
  Channel r(image->red_mask), g(image->green_mask), b(image->blue_mask);
  for (int y = 0; y < image->height; ++y) {
    for (int x = 0; x < image->width; ++x, dst += 4) {
      unsigned long pixel = XGetPixel(image, x, y);
      dst[0] = r.value(pixel, image->red_mask);
      dst[1] = g.value(pixel, image->green_mask);
      dst[2] = b.value(pixel, image->blue_mask);
      dst[3] = 255;
    }
  }
  return out;
}

class X11DisplayCapture : public DisplayCapture {
 public:
  explicit X11DisplayCapture(::Display* display) : display_(display) {
    int major = 0, minor = 0;
    Bool pixmaps = False;
    shm_usable_ = XShmQueryExtension(display_) && XShmQueryVersion(display_, &major, &minor, &pixmaps);
  }
  ~X11DisplayCapture() override {
    release_segment();
    XCloseDisplay(display_);
  }

  std::vector<DisplayMonitor> monitors() override {
    std::lock_guard lock(mutex_);
    std::vector<DisplayMonitor> out;
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    ::Window root = DefaultRootWindow(display_);
    if (XRRQueryExtension(display_, &event_base, &error_base) && XRRQueryVersion(display_, &major, &minor) &&
        (major > 1 || (major == 1 && minor >= 5))) {
      int count = 0;
      XRRMonitorInfo* list = XRRGetMonitors(display_, root, True, &count);
      for (int i = 0; list && i < count; ++i) {
        DisplayMonitor m;
        if (char* name = list[i].name ? XGetAtomName(display_, list[i].name) : nullptr) {
          m.name = name;
          XFree(name);
        }
        m.x = list[i].x;
        m.y = list[i].y;
        m.width = static_cast<std::uint32_t>(std::max(0, list[i].width));
        m.height = static_cast<std::uint32_t>(std::max(0, list[i].height));
        m.is_primary = list[i].primary;
        out.push_back(std::move(m));
      }
      if (list) XRRFreeMonitors(list);
    }
    if (out.empty()) {
      // No RandR 1.5 or no active output: the whole screen is the one monitor.
      int screen = DefaultScreen(display_);
      out.push_back({"screen", 0, 0, static_cast<std::uint32_t>(DisplayWidth(display_, screen)),
                     static_cast<std::uint32_t>(DisplayHeight(display_, screen)), true});
    }
    return out;
  }

  RgbaImage capture(const DisplayMonitor& monitor) override {
    std::lock_guard lock(mutex_);
    int screen = DefaultScreen(display_);
    ::Window root = RootWindow(display_, screen);
    // A monitor may reach past the root window (a stale layout); grab only what exists.
    long left = std::max<long>(0, monitor.x), top = std::max<long>(0, monitor.y);
    long right = std::min<long>(DisplayWidth(display_, screen), static_cast<long>(monitor.x) + monitor.width);
    long bottom = std::min<long>(DisplayHeight(display_, screen), static_cast<long>(monitor.y) + monitor.height);
    if (right <= left || bottom <= top) throw DisplayError("monitor " + monitor.name + " lies outside the screen");
    auto width = static_cast<unsigned>(right - left), height = static_cast<unsigned>(bottom - top);
    if (shm_usable_) {
      if (auto image = grab_shm(root, screen, static_cast<int>(left), static_cast<int>(top), width, height))
        return std::move(*image);
    }
    return grab_plain(root, static_cast<int>(left), static_cast<int>(top), width, height);
  }

 private:
  std::optional<RgbaImage> grab_shm(::Window root, int screen, int x, int y, unsigned width, unsigned height) {
    XImage* image = XShmCreateImage(display_, DefaultVisual(display_, screen), DefaultDepth(display_, screen), ZPixmap,
                                    nullptr, &segment_, width, height);
    if (!image) return std::nullopt;
    std::optional<RgbaImage> out;
    if (reserve_segment(static_cast<std::size_t>(image->bytes_per_line) * image->height)) {
      image->data = segment_.shmaddr;
      ErrorTrap trap(display_);
      Status ok = XShmGetImage(display_, root, image, x, y, AllPlanes);
      if (trap.finish() == 0 && ok) out = to_rgba(image);
    }
    image->data = nullptr;
    XDestroyImage(image);
    return out;
  }

  // The segment stays attached from one grab to the next and only grows: on a fresh one
  // the server's write and our read each fault in every page of it, which cost far more
  // than the copy itself (hundreds of milliseconds for 4K on a busy virtual machine).
  bool reserve_segment(std::size_t bytes) {
    if (segment_bytes_ >= bytes) return true;
    release_segment();
    XShmSegmentInfo segment{};
    segment.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (segment.shmid < 0) return false;
    segment.shmaddr = static_cast<char*>(shmat(segment.shmid, nullptr, 0));
    segment.readOnly = False;
    if (segment.shmaddr == reinterpret_cast<char*>(-1)) {
      shmctl(segment.shmid, IPC_RMID, nullptr);
      return false;
    }
    bool attached = false;
    {
      ErrorTrap trap(display_);
      XShmAttach(display_, &segment);
      attached = trap.finish() == 0;
    }
    // Once the server holds it (or refused it) the segment goes away with its last user.
    shmctl(segment.shmid, IPC_RMID, nullptr);
    if (!attached) {
      // The server cannot attach our memory (for example over the network): stop trying.
      shmdt(segment.shmaddr);
      shm_usable_ = false;
      return false;
    }
    // In place: the images made by XShmCreateImage point at this member.
    segment_ = segment;
    segment_bytes_ = bytes;
    return true;
  }

  void release_segment() {
    if (!segment_bytes_) return;
    XShmDetach(display_, &segment_);
    XSync(display_, False);
    shmdt(segment_.shmaddr);
    segment_ = {};
    segment_bytes_ = 0;
  }

  RgbaImage grab_plain(::Window root, int x, int y, unsigned width, unsigned height) {
    XImage* image = nullptr;
    int code = 0;
    {
      ErrorTrap trap(display_);
      image = XGetImage(display_, root, x, y, width, height, AllPlanes, ZPixmap);
      code = trap.finish();
    }
    if (!image) throw DisplayError("XGetImage failed" + (code ? ": " + error_text(display_, code) : std::string()));
    RgbaImage out = to_rgba(image);
    XDestroyImage(image);
    return out;
  }

  bool compositing() override {
    std::lock_guard lock(mutex_);
    // A compositing manager owns the selection _NET_WM_CM_S<screen> while it runs.
    std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display_));
    Atom atom = XInternAtom(display_, name.c_str(), False);
    return XGetSelectionOwner(display_, atom) != None;
  }

  ::Display* display_;
  std::mutex mutex_;
  bool shm_usable_ = false;
  XShmSegmentInfo segment_{};
  std::size_t segment_bytes_ = 0;  // 0: no segment attached
};

}  // namespace

std::shared_ptr<DisplayCapture> make_x11_display_capture(const std::string& display_name) {
  // The connection is ours alone and every use of it holds the service's mutex, so Xlib
  // thread support is not needed (and could not be switched on this late anyway).
  const char* name = display_name.empty() ? nullptr : display_name.c_str();
  ::Display* display = XOpenDisplay(name);
  if (!display) {
    std::string shown = name ? name : (getenv("DISPLAY") ? getenv("DISPLAY") : "");
    throw DisplayError("cannot open X display \"" + shown + "\"");
  }
  return std::make_shared<X11DisplayCapture>(display);
}

}  // namespace platform::display
