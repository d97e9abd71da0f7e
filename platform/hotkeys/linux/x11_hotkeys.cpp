// Global shortcuts on X11: passive key grabs on the root window of a connection of our own,
// read by a GLib source on the main loop.
//
// - Each shortcut is grabbed four times, with and without NumLock and CapsLock, or it would
//   stop working whenever one of the locks is on.
// - A combination that another client holds gives BadAccess, asynchronously: the grabs are
//   made under a private error handler and flushed with XSync, so the failure is known
//   before `register_shortcut` returns.
// - Detectable auto-repeat: a held key gives repeated presses without fake releases. A
//   press of a key that is already down is a repeat and is not reported.
// - A release is matched to its press by key code, never by the modifier bits: when the
//   user lets go of the modifier first, the key's release arrives without them.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <glib.h>

#include <cstdlib>
#include <map>
#include <vector>

#include "platform/hotkeys/hotkeys.h"
#include "platform/x11/error_trap.h"

namespace platform::hotkeys {

namespace {

KeySym keysym_for(const std::string& key) {
  if (key.size() == 1) return XStringToKeysym(key.c_str());  // a-z, 0-9
  if (key[0] == 'f' && key.size() <= 3 && key != "f") return XK_F1 + (std::stoi(key.substr(1)) - 1);
  static const std::map<std::string, KeySym> names = {{"space", XK_space},
                                                      {"return", XK_Return},
                                                      {"tab", XK_Tab},
                                                      {"backspace", XK_BackSpace},
                                                      {"delete", XK_Delete},
                                                      {"esc", XK_Escape},
                                                      {"up", XK_Up},
                                                      {"down", XK_Down},
                                                      {"left", XK_Left},
                                                      {"right", XK_Right},
                                                      {"backslash", XK_backslash},
                                                      {"slash", XK_slash},
                                                      {"comma", XK_comma},
                                                      {"period", XK_period},
                                                      {"minus", XK_minus},
                                                      {"equal", XK_equal},
                                                      {"plus", XK_plus},
                                                      {"bracketleft", XK_bracketleft},
                                                      {"bracketright", XK_bracketright},
                                                      {"semicolon", XK_semicolon},
                                                      {"quote", XK_apostrophe},
                                                      {"grave", XK_grave},
                                                      {"home", XK_Home},
                                                      {"end", XK_End},
                                                      {"pageup", XK_Prior},
                                                      {"pagedown", XK_Next},
                                                      {"insert", XK_Insert}};
  auto it = names.find(key);
  return it == names.end() ? NoSymbol : it->second;
}

constexpr unsigned kModifierMask = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

unsigned x_modifiers(std::uint8_t modifiers) {
  unsigned m = 0;
  if (modifiers & shift) m |= ShiftMask;
  if (modifiers & ctrl) m |= ControlMask;
  if (modifiers & alt) m |= Mod1Mask;
  if (modifiers & super) m |= Mod4Mask;
  return m;
}

// Errors of our grabs are judged under the process-wide trap owner's handler.
using platform::x11::ErrorTrap;

class X11Hotkeys;

struct XSource {
  GSource base;
  GPollFD fd;
  X11Hotkeys* owner;
};

class X11Hotkeys : public HotkeyService {
 public:
  X11Hotkeys(const std::string& display_name, const std::string& source_name) {
    display_ = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
    if (!display_) {
      const char* env = display_name.empty() ? std::getenv("DISPLAY") : display_name.c_str();
      throw HotkeyError(std::string("cannot open the X display `") + (env ? env : "") + "`");
    }
    root_ = DefaultRootWindow(display_);
    Bool supported = False;
    XkbSetDetectableAutoRepeat(display_, True, &supported);
    numlock_mask_ = find_numlock_mask();
    attach_source(source_name);
  }

  ~X11Hotkeys() override {
    for (const auto& grab : grabs_) ungrab(grab.code, grab.mods);
    XSync(display_, False);
    g_source_destroy(&source_->base);
    g_source_unref(&source_->base);
    XCloseDisplay(display_);
  }

  void set_handler(Handler handler) override { handler_ = std::move(handler); }

  void register_shortcut(const Shortcut& shortcut) override {
    if (find(shortcut) != grabs_.end()) throw HotkeyError("`" + shortcut.text() + "` is already registered");
    KeySym sym = keysym_for(shortcut.key);
    KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(display_, sym);
    if (!code) throw HotkeyError("no key for `" + shortcut.key + "` on this keyboard");
    unsigned mods = x_modifiers(shortcut.modifiers);
    // A symbol on the shifted level of its key ("plus" on most layouts) needs Shift.
    if (XkbKeycodeToKeysym(display_, code, 0, 0) != sym && XkbKeycodeToKeysym(display_, code, 0, 1) == sym)
      mods |= ShiftMask;
    for (const auto& grab : grabs_)
      if (grab.code == code && grab.mods == mods)
        throw HotkeyError("`" + shortcut.text() + "` is already registered as `" + grab.shortcut.text() + "`");

    ErrorTrap trap(display_);
    for (unsigned variant : lock_variants())
      XGrabKey(display_, code, mods | variant, root_, False, GrabModeAsync, GrabModeAsync);
    int error = trap.finish();
    if (error) {
      ErrorTrap cleanup(display_);
      ungrab(code, mods);  // the variants that did succeed; another client's grabs stay
      cleanup.finish();
      if (error == BadAccess) throw HotkeyError("`" + shortcut.text() + "` is already taken by another application");
      char text[256] = {0};
      XGetErrorText(display_, error, text, sizeof text);
      throw HotkeyError("could not grab `" + shortcut.text() + "`: " + text);
    }
    grabs_.push_back({code, mods, shortcut});
  }

  void unregister_shortcut(const Shortcut& shortcut) override {
    auto it = find(shortcut);
    if (it == grabs_.end()) throw HotkeyError("`" + shortcut.text() + "` is not registered");
    ErrorTrap trap(display_);
    ungrab(it->code, it->mods);
    trap.finish();
    held_.erase(it->code);
    grabs_.erase(it);
  }

  bool is_registered(const Shortcut& shortcut) const override {
    for (const auto& grab : grabs_)
      if (grab.shortcut == shortcut) return true;
    return false;
  }

  void process_events() {
    while (XPending(display_)) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == KeyPress) on_press(event.xkey);
      if (event.type == KeyRelease) on_release(event.xkey);
    }
  }

  Display* display() const { return display_; }

 private:
  struct Grab {
    unsigned code;
    unsigned mods;
    Shortcut shortcut;
  };

  std::vector<Grab>::iterator find(const Shortcut& shortcut) {
    for (auto it = grabs_.begin(); it != grabs_.end(); ++it)
      if (it->shortcut == shortcut) return it;
    return grabs_.end();
  }

  std::vector<unsigned> lock_variants() const { return {0u, LockMask, numlock_mask_, LockMask | numlock_mask_}; }

  void ungrab(unsigned code, unsigned mods) {
    for (unsigned variant : lock_variants()) XUngrabKey(display_, code, mods | variant, root_);
  }

  unsigned find_numlock_mask() {
    unsigned mask = 0;
    KeyCode numlock = XKeysymToKeycode(display_, XK_Num_Lock);
    XModifierKeymap* map = XGetModifierMapping(display_);
    if (map && numlock) {
      for (int m = 0; m < 8; ++m)
        for (int k = 0; k < map->max_keypermod; ++k)
          if (map->modifiermap[m * map->max_keypermod + k] == numlock) mask = 1u << m;
    }
    if (map) XFreeModifiermap(map);
    return mask ? mask : Mod2Mask;
  }

  void on_press(const XKeyEvent& event) {
    if (held_.count(event.keycode)) return;  // auto-repeat of a held shortcut
    unsigned mods = event.state & kModifierMask;
    for (const auto& grab : grabs_) {
      if (grab.code != event.keycode || grab.mods != mods) continue;
      Shortcut shortcut = grab.shortcut;  // the handler may change the registrations
      held_[event.keycode] = shortcut;
      if (handler_) handler_(shortcut, KeyState::pressed, static_cast<std::uint32_t>(event.time));
      return;
    }
  }

  void on_release(const XKeyEvent& event) {
    auto it = held_.find(event.keycode);
    if (it == held_.end()) return;
    Shortcut shortcut = std::move(it->second);
    held_.erase(it);
    if (handler_) handler_(shortcut, KeyState::released, static_cast<std::uint32_t>(event.time));
  }

  void attach_source(const std::string& name) {
    static GSourceFuncs funcs = {
        [](GSource* source, gint* timeout) -> gboolean {
          *timeout = -1;
          return XEventsQueued(reinterpret_cast<XSource*>(source)->owner->display(), QueuedAlready) > 0;
        },
        [](GSource* source) -> gboolean {
          auto* s = reinterpret_cast<XSource*>(source);
          return (s->fd.revents & G_IO_IN) || XEventsQueued(s->owner->display(), QueuedAlready) > 0;
        },
        [](GSource* source, GSourceFunc, gpointer) -> gboolean {
          reinterpret_cast<XSource*>(source)->owner->process_events();
          return G_SOURCE_CONTINUE;
        },
        nullptr,
        nullptr,
        nullptr};
    source_ = reinterpret_cast<XSource*>(g_source_new(&funcs, sizeof(XSource)));
    source_->owner = this;
    source_->fd.fd = ConnectionNumber(display_);
    source_->fd.events = G_IO_IN | G_IO_HUP | G_IO_ERR;
    g_source_add_poll(&source_->base, &source_->fd);
    g_source_set_name(&source_->base, name.c_str());
    g_source_attach(&source_->base, nullptr);
  }

  Display* display_ = nullptr;
  Window root_ = 0;
  unsigned numlock_mask_ = Mod2Mask;
  XSource* source_ = nullptr;
  Handler handler_;
  std::vector<Grab> grabs_;
  std::map<unsigned, Shortcut> held_;  // key code -> the shortcut its press reported
};

}  // namespace

std::shared_ptr<HotkeyService> make_x11_hotkeys(const std::string& display_name, const std::string& source_name) {
  return std::make_shared<X11Hotkeys>(display_name, source_name);
}

}  // namespace platform::hotkeys
