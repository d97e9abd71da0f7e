// Screen capture of one 3840x2160 frame: photograph + JPEG (quality 85) of the selection + base64,
// the way the capture commands produce their result text, against tjCompress2 alone on
// the same pixels. The frame is a synthetic desktop (gradient, text windows, a photo).
// Always measured through the fake display; when $PELLARO_BENCH_XVFB names a private
// 3840x2160 X server (bench/run-modules starts one) the frame is also painted onto its
// root window and photographed through the X11 service. $DISPLAY is never painted on.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <turbojpeg.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>

#include "bench/modules/measure.h"
#include "capture/image.h"
#include "platform/display/display.h"
#include "platform/display/fake/fake_display.h"

namespace {

using platform::display::DisplayCapture;
using platform::display::DisplayMonitor;
using platform::display::RgbaImage;

constexpr std::uint32_t kWidth = 3840, kHeight = 2160;
constexpr int kReps = 9;

void fill(RgbaImage& img, std::uint32_t x0, std::uint32_t y0, std::uint32_t w, std::uint32_t h, std::uint8_t r,
          std::uint8_t g, std::uint8_t b) {
  for (std::uint32_t y = y0; y < std::min(kHeight, y0 + h); ++y)
    for (std::uint32_t x = x0; x < std::min(kWidth, x0 + w); ++x) {
      std::uint8_t* p = &img.pixels[(static_cast<std::size_t>(y) * kWidth + x) * 4];
      p[0] = r, p[1] = g, p[2] = b, p[3] = 255;
    }
}

/// A desktop-like frame: a gradient wallpaper, three windows of text lines and a photo.
RgbaImage synthetic_desktop() {
  RgbaImage img{kWidth, kHeight, platform::display::Pixels(static_cast<std::size_t>(kWidth) * kHeight * 4)};
  for (std::uint32_t y = 0; y < kHeight; ++y)
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      std::uint8_t* p = &img.pixels[(static_cast<std::size_t>(y) * kWidth + x) * 4];
      p[0] = static_cast<std::uint8_t>(20 + y * 60 / kHeight);
      p[1] = static_cast<std::uint8_t>(40 + x * 80 / kWidth);
      p[2] = static_cast<std::uint8_t>(90 + (x + y) * 100 / (kWidth + kHeight));
      p[3] = 255;
    }
  std::mt19937 rng(7);
  struct Win {
    std::uint32_t x, y, w, h;
  };
  for (Win win : {Win{120, 100, 1700, 1900}, Win{1900, 140, 1800, 1000}, Win{2000, 1250, 1300, 800}}) {
    fill(img, win.x, win.y, win.w, 48, 225, 228, 232);               // title bar
    fill(img, win.x, win.y + 48, win.w, win.h - 48, 252, 252, 252);  // page
    for (std::uint32_t line = win.y + 80; line + 16 < win.y + win.h; line += 28) {
      std::uint32_t x = win.x + 40, end = win.x + 40 + (rng() % (win.w - 80));
      while (x + 12 < end) {  // words of glyph-sized cells with random strokes
        std::uint32_t word = 2 + rng() % 9;
        for (std::uint32_t c = 0; c < word && x + 12 < end; ++c, x += 11)
          for (std::uint32_t gy = 0; gy < 16; ++gy)
            for (std::uint32_t gx = 0; gx < 9; ++gx)
              if (rng() % 100 < 28) {
                std::uint8_t* p = &img.pixels[(static_cast<std::size_t>(line + gy) * kWidth + x + gx) * 4];
                p[0] = p[1] = p[2] = 30;
              }
        x += 11;
      }
    }
  }
  // A photograph: smooth colour fields with fine noise.
  for (std::uint32_t y = 1350; y < 2050; ++y)
    for (std::uint32_t x = 300; x < 1500; ++x) {
      std::uint8_t* p = &img.pixels[(static_cast<std::size_t>(y) * kWidth + x) * 4];
      double n = static_cast<double>(rng() % 24);
      p[0] = static_cast<std::uint8_t>(110 + 80 * std::sin(x * 0.011) + n);
      p[1] = static_cast<std::uint8_t>(120 + 70 * std::cos(y * 0.017) + n);
      p[2] = static_cast<std::uint8_t>(100 + 60 * std::sin((x + y) * 0.007) + n);
    }
  return img;
}

/// One frame the way a full-monitor selection is answered: each phase's wall and
/// thread-CPU milliseconds.
struct Phases {
  double grab = 0, crop = 0, jpeg = 0, base64 = 0;
  double total() const { return grab + crop + jpeg + base64; }
};

struct Clock {
  double wall = bench::wall_seconds(), cpu = bench::thread_cpu_seconds();
};

Phases capture_frame(DisplayCapture& display, const DisplayMonitor& monitor, std::size_t& out_chars, Phases& cpu) {
  Phases wall;
  auto lap = [](const Clock& from, const Clock& to, double& w, double& c) {
    w = (to.wall - from.wall) * 1e3;
    c = (to.cpu - from.cpu) * 1e3;
  };
  Clock c0;
  RgbaImage image = display.capture(monitor);
  Clock c1;
  auto rect = pellaro::capture::clamp_selection({0, 0, monitor.width, monitor.height}, image.width, image.height);
  Clock c2;  // no crop copy: the selection is encoded where it lies, JPEG and base64 together
  shell::json text = pellaro::capture::encode_jpeg_base64_json(image, rect);
  Clock c3;
  Clock c4;
  out_chars = text.get_binary().size() - 2;  // the base64 text between the quotes
  lap(c0, c1, wall.grab, cpu.grab);
  lap(c1, c2, wall.crop, cpu.crop);
  lap(c2, c3, wall.jpeg, cpu.jpeg);
  lap(c3, c4, wall.base64, cpu.base64);
  return wall;
}

/// The baseline: one tjCompress2 of the pixels, same format, subsampling and quality.
void tj_alone(tjhandle handle, const RgbaImage& image, unsigned long& jpeg_bytes, double& wall_ms, double& cpu_ms) {
  unsigned char* jpeg = nullptr;
  Clock c0;
  if (tjCompress2(handle, image.pixels.data(), static_cast<int>(image.width), 0, static_cast<int>(image.height),
                  TJPF_RGBX, &jpeg, &jpeg_bytes, TJSAMP_420, pellaro::capture::kJpegQuality, 0) != 0) {
    std::fprintf(stderr, "tjCompress2: %s\n", tjGetErrorStr2(handle));
    std::exit(1);
  }
  Clock c1;
  wall_ms = (c1.wall - c0.wall) * 1e3;
  cpu_ms = (c1.cpu - c0.cpu) * 1e3;
  tjFree(jpeg);
}

void run(const char* title, DisplayCapture& display, const DisplayMonitor& monitor, const std::string& how) {
  // The same pixels the pipeline encodes, for the baseline.
  const RgbaImage pixels = display.capture(monitor);
  tjhandle handle = tjInitCompress();
  std::size_t chars = 0;
  unsigned long jpeg_bytes = 0;
  std::vector<Phases> walls, cpus;
  std::vector<double> tj_wall, tj_cpu;
  // Pipeline and baseline alternate, so a busy machine weighs on both alike.
  for (int i = 0; i <= kReps; ++i) {
    Phases cpu;
    Phases wall = capture_frame(display, monitor, chars, cpu);
    double w = 0, c = 0;
    tj_alone(handle, pixels, jpeg_bytes, w, c);
    if (i == 0) continue;  // warm-up
    walls.push_back(wall), cpus.push_back(cpu), tj_wall.push_back(w), tj_cpu.push_back(c);
  }
  tjDestroy(handle);
  auto med = [](const std::vector<Phases>& runs, double Phases::*field) {
    std::vector<double> v;
    for (const auto& r : runs) v.push_back(r.*field);
    return bench::median(v);
  };
  auto totals = [](const std::vector<Phases>& runs) {
    std::vector<double> v;
    for (const auto& r : runs) v.push_back(r.total());
    return bench::median(v);
  };

  std::printf(
      "[capture] %s: median wall ms grab %.2f, JPEG + base64 of the selection %.2f (thread CPU %.2f, %.2f); "
      "JPEG %lu bytes, result %zu chars\n",
      title, med(walls, &Phases::grab), med(walls, &Phases::jpeg), med(cpus, &Phases::grab), med(cpus, &Phases::jpeg),
      jpeg_bytes, chars);
  std::string method = how + "; full-monitor selection; median of " + std::to_string(kReps) +
                       " alternating runs; baseline = tjCompress2 (RGBX, 4:2:0, q85) of the same pixels, handle reused";
  bench::report(std::string("capture 3840x2160, wall clock (") + title + ")", method,
                "photograph + JPEG + base64 of the selection", totals(walls), "tjCompress2 alone",
                bench::median(tj_wall), "ms/frame");
  bench::report(std::string("capture 3840x2160, CPU of the calling thread (") + title + ")", method,
                "photograph + JPEG + base64 of the selection", totals(cpus), "tjCompress2 alone", bench::median(tj_cpu),
                "ms/frame");
}

/// Paints `image` as the root window's background so the X server serves it to grabs.
bool paint_root(Display* dpy, const RgbaImage& image) {
  int screen = DefaultScreen(dpy);
  if (DefaultDepth(dpy, screen) != 24) return false;
  std::vector<std::uint8_t> bgrx(image.pixels.size());
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
    bgrx[i] = image.pixels[i + 2];
    bgrx[i + 1] = image.pixels[i + 1];
    bgrx[i + 2] = image.pixels[i];
    bgrx[i + 3] = 0;
  }
  ::Window root = RootWindow(dpy, screen);
  XImage* ximage = XCreateImage(dpy, DefaultVisual(dpy, screen), 24, ZPixmap, 0, reinterpret_cast<char*>(bgrx.data()),
                                image.width, image.height, 32, 0);
  if (!ximage || ximage->bits_per_pixel != 32) return false;
  Pixmap pixmap = XCreatePixmap(dpy, root, image.width, image.height, 24);
  GC gc = XCreateGC(dpy, pixmap, 0, nullptr);
  XPutImage(dpy, pixmap, gc, ximage, 0, 0, 0, 0, image.width, image.height);
  XSetWindowBackgroundPixmap(dpy, root, pixmap);
  XClearWindow(dpy, root);
  XFreeGC(dpy, gc);
  XFreePixmap(dpy, pixmap);
  ximage->data = nullptr;  // the pixels belong to `bgrx`
  XDestroyImage(ximage);
  XSync(dpy, False);
  return true;
}

}  // namespace

int main() {
  const RgbaImage desktop = synthetic_desktop();
  const DisplayMonitor monitor{"BENCH-1", 0, 0, kWidth, kHeight, true};

  platform::display::FakeDisplay fake;
  fake.set_monitors({monitor});
  fake.set_image(monitor.name, desktop);
  run("fake display", fake, monitor, "synthetic desktop served by FakeDisplay (photograph = a copy)");

  const char* name = std::getenv("PELLARO_BENCH_XVFB");
  if (!name || !*name) {
    std::printf(
        "[capture] X11 grab skipped: PELLARO_BENCH_XVFB is not set (bench/run-modules starts a 3840x2160 Xvfb)\n");
    return 0;
  }
  Display* dpy = XOpenDisplay(name);
  if (!dpy) {
    std::printf("[capture] X11 grab skipped: cannot open display %s\n", name);
    return 0;
  }
  int screen = DefaultScreen(dpy);
  if (DisplayWidth(dpy, screen) != static_cast<int>(kWidth) ||
      DisplayHeight(dpy, screen) != static_cast<int>(kHeight) || !paint_root(dpy, desktop)) {
    std::printf("[capture] X11 grab skipped: display %s is %dx%d depth %d, not 3840x2160x24\n", name,
                DisplayWidth(dpy, screen), DisplayHeight(dpy, screen), DefaultDepth(dpy, screen));
    XCloseDisplay(dpy);
    return 0;
  }
  auto x11 = platform::display::make_x11_display_capture(name);
  auto monitors = x11->monitors();
  DisplayMonitor screen_monitor = monitors.empty() ? monitor : monitors.front();
  RgbaImage check = x11->capture(screen_monitor);
  if (check.pixels != desktop.pixels)
    std::printf("[capture] note: the grabbed frame differs from the painted one (%ux%u)\n", check.width, check.height);
  run("X11 grab", *x11, screen_monitor,
      std::string("synthetic desktop painted on the root window of Xvfb ") + name + ", grabbed by the X11 service");
  XCloseDisplay(dpy);
  return 0;
}
