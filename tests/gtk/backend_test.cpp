// The GTK backend against a real X display (Xvfb in CI): window hints, the app scheme,
// the bridge and its refusals, event order across two windows. The shell alone: the
// context is the test's own, with no application behind it.
#include "shell/gtk/backend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "shell/app.h"
#include "shell/gtk/downloads.h"
#include "tests/support/temp_home.h"
#include "web_fixture.h"

// Last: Xlib's macros (None, Success, ...) clash with names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace {

// The shell's own context for these tests: its scheme, and one service command that the
// "main" and "dashboard" windows may call and the capture overlays may not.
shell::AppContext shell_context(const shell::AssetTable& assets) {
  // The context is built by hand rather than by an application, so a test sees just what is set
  // here. It is returned by value, but the assets in it are a pointer to the caller's table.
  shell::AppContext context;
  auto& c = context.config;
  c.product_name = "Shell Test";
  c.scheme = "shelltest";
  c.identifier = "org.example.shelltest";
  c.version = "1.0.0";
  // Parsed from the same string as the version above, so the two forms cannot drift apart.
  c.semver = shell::SemVer::parse(c.version);
  context.package = {"Shell Test", c.version};
  // Only the address is kept: the table has to outlive the context and the app built from it. The
  // suite meets this by deleting the app before the fixture that owns the table.
  context.assets = &assets;
  // The grant lists window labels. A window labelled capture-overlay-1 is not among them, so its
  // call to this command is refused before the handler can see it.
  context.permissions.allowed["plugin:sql|select"].push_back(shell::Grant{{"dashboard", "main"}, {}, std::nullopt});
  return context;
}

// A borderless, transparent bar on every workspace that does not take the focus when shown.
shell::WindowOptions bar_options() {
  shell::WindowOptions w;
  w.label = "main";
  w.url = "index.html";
  w.title = "Shell Test - Bar";
  // Logical pixels. The test multiplies them by the window's scale factor, so at scale 2 it
  // expects 1200 by 108 physical pixels.
  w.inner_size = {600, 54};
  w.center = false;
  w.resizable = false;
  // Seen from outside in two ways, both checked below: GTK's focus-on-map flag is off, and the
  // window announces user time 0.
  w.focus = false;
  w.transparent = true;
  w.visible = true;
  w.decorations = false;
  w.always_on_top = false;
  w.visible_on_all_workspaces = true;
  w.content_protected = false;
  w.skip_taskbar = true;
  w.shadow = false;
  w.accept_first_mouse = true;
  return w;
}

using pellaro::testing::run_js;
using pellaro::testing::wait_for_page;
using shell::json;

// The entry document, also served for paths that have no asset. The paragraph's id lets a test
// recognise it at any address. record() returns the promise of listen(), so a test can await it
// and know that the listener is in place before it emits; payloads are kept per event name in
// order of arrival.
const char* kIndex = R"(<!doctype html><html><head><title>fixture</title></head><body><p id="t">fixture page</p>
<script>
  window.received = {};
  window.record = (name) => window.__SHELL__.listen(name, (e) => {
    (window.received[e.event] = window.received[e.event] || []).push(e.payload);
  });
</script></body></html>)";

// A row with every kind of value a select writes: an integer beyond 2^53, reals, text with a
// quote, a newline, U+2028 and a character beyond the BMP, a blob's bytes, null, and a column
// named twice.
constexpr std::string_view kRow =
    "{\"big\":9007199254740993,\"r\":-0.25,\"f\":1.0,\"t\":\"q\\\"\\n\u2028 \U0001F600 </script>\","
    "\"b\":[0,255],\"n\":null,\"d\":1,\"d\":2}";

// An array reply in four parts: [row], `filler` rows of about 1 KiB, [], [row, row].
shell::json rows_in_parts(int filler) {
  // The parts are handed over as raw bytes, so kRow reaches the page as written here, without a
  // native JSON value in between that would merge the repeated column.
  auto bytes = [](const std::string& text) { return std::vector<std::uint8_t>(text.begin(), text.end()); };
  // Builds one JSON array as text, with a comma before each element but the first. With filler 2
  // it holds objects with i 0 and 1; with filler 0 it is just [], a second empty part.
  std::string fill = "[";
  for (int i = 0; i < filler; ++i)
    fill += (i ? ",{\"i\":" : "{\"i\":") + std::to_string(i) + ",\"s\":\"" + std::string(1000, 'x') + "\"}";
  fill += "]";
  std::vector<std::vector<std::uint8_t>> parts;
  // The joined array has 1 + filler + 0 + 2 elements: 1,503 for filler 1500, and 6 for filler 3.
  parts.push_back(bytes("[" + std::string(kRow) + "]"));
  parts.push_back(bytes(fill));
  // An empty part in the middle: joining must add neither an element nor a stray comma for it.
  parts.push_back(bytes("[]"));
  parts.push_back(bytes("[" + std::string(kRow) + "," + std::string(kRow) + "]"));
  return shell::raw_json_array_parts(std::move(parts));
}

// State shared by the command handler and the tests. It lives as long as the suite, not a single
// test, so what one test leaves in it is there for the next unless it is cleared.
struct Handler {
  // Counts the calls that got as far as the handler, unknown commands included. It is not reset
  // between tests, so a test takes the value before and compares the difference.
  std::atomic<int> calls{0};
  // Calls to "hold", kept unanswered so that a test can resolve them later and in the order it
  // wants.
  std::vector<shell::Invoke> held;  // main thread only
};

// One app serves the whole suite, while windows belong to a single test and are destroyed after
// it. Settings made on the backend therefore outlast the test that made them and have to be put
// back.
class GtkBackendTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Without a display the pointers below stay null. SetUp then skips each test, TearDown returns
    // at once, and the deletes at the end of the suite act on null, which does nothing.
    if (!std::getenv("DISPLAY")) return;
    // Made first and deleted last, so the temporary home exists for the whole life of the app.
    home_ = new pellaro::testing::TempHome();
    fixture_ = new pellaro::testing::FixtureAssets({{"/index.html", kIndex}, {"/other.html", "<p>other</p>"}});
    handler_ = new Handler();
    auto context = shell_context(fixture_->table());
    shell::AppBuilder builder;
    // The lambda captures nothing: it reaches the shared state through the static members.
    // Returning false means the command is unknown here, which the page sees as "command ... not
    // found".
    builder.invoke_handler([](shell::App& app, const shell::Invoke& call) {
      // Counted before the name is looked at, so a test that finds the count unchanged knows that
      // the call was stopped earlier than this handler.
      ++handler_->calls;
      const auto& c = call.command();
      if (c == "echo")
        call.resolve(call.args());
      else if (c == "whoami")
        call.resolve(call.window_label());
      else if (c == "fail")
        call.reject("it failed");
      else if (c == "bad_utf8")
        call.resolve(std::string("ok \xff\xfe end"));
      else if (c == "big")
        call.resolve(std::string(call.args().value("size", 0), 'x'));
      else if (c == "rows_in_parts")
        call.resolve(rows_in_parts(call.args().value("filler", 0)));
      else if (c == "rows_sent_ahead") {
        // the same rows, every part but the last sent ahead of the answer
        auto parts = rows_in_parts(call.args().value("filler", 0));
        // Stops one short of the end: of four parts, 0, 1 and 2 are sent here and part 3 goes with
        // the answer. Writing i + 1 < size() avoids the wrap-around that size() - 1 would give on
        // an empty vector.
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) call.send_parts(json::array({parts[i]}));
        call.resolve(json::array({parts.back()}));
      } else if (c == "fail_after_parts") {
        // With filler 0 the two parts sent before the failure are [row] and [], so one element is
        // already on its way when the call is rejected.
        auto parts = rows_in_parts(0);
        call.send_parts(json::array({parts[0], parts[1]}));
        call.reject("it failed midway");
      } else if (c == "hold")
        handler_->held.push_back(call);
      else if (c == "emit_then_reply") {
        // The event is emitted before the reply, and the page must see them in that order.
        app.emit("order", "event");
        call.resolve("reply");
      } else
        return false;
      // Reached for the known commands, also for "hold", whose answer comes later from the test.
      return true;
    });
    // The suite owns the app from here on through a raw pointer; TearDownTestSuite deletes it.
    app_ = builder.build(std::move(context), shell::gtk::make_backend({})).release();
  }
  static void TearDownTestSuite() {
    // The app goes first: its handler uses handler_ and its context points into the table of
    // fixture_, so both must still exist while it is being destroyed.
    delete app_;
    app_ = nullptr;
    delete handler_;
    delete fixture_;
    delete home_;
  }
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (DISPLAY unset): the GTK backend tests need one";
    // A test that waits for held to reach a given size would otherwise count calls left by an
    // earlier one.
    handler_->held.clear();
  }
  void TearDown() override {
    if (!app_) return;
    // destroy() rather than close(), since a close can be vetoed by a handler that the test
    // installed. The lookup is checked for null in case a window is gone by the time its label
    // comes up.
    for (auto& label : app_->window_labels())
      if (auto w = app_->get_window(label)) w->destroy();
    // Waits until the app has forgotten the windows, because later tests use labels again:
    // "bridge", for example, appears in two of them.
    shell::MainThread::pump_until([] { return app_->window_labels().empty(); }, std::chrono::seconds(5));
  }

  // Creates a window and returns once its page is ready, so that callers can run scripts at once.
  // The check is an EXPECT because gtest's ASSERT macros can only be used in functions returning
  // void; a page that fails to load is reported here and the test goes on.
  static std::shared_ptr<shell::Window> open(const std::string& label, const std::string& url = "index.html") {
    shell::WindowOptions options;
    options.label = label;
    options.url = url;
    options.inner_size = {400, 300};
    auto window = app_->create_window(options);
    EXPECT_TRUE(wait_for_page(view(*window))) << label;
    return window;
  }
  static WebKitWebView* view(const shell::Window& w) { return static_cast<WebKitWebView*>(shell::gtk::web_view_of(w)); }
  static std::string uri(const shell::Window& w) {
    // WebKit gives null while nothing has been loaded. It becomes an empty string, which the
    // deferred-page test uses as its sign that no load has begun.
    const char* u = webkit_web_view_get_uri(view(w));
    return u ? u : "";
  }
  // Invokes from the page; returns {"ok": bool, "value": ...}.
  static json invoke(const shell::Window& w, const std::string& cmd, const json& args = json::object()) {
    // Name and arguments are pasted in as JSON, which JavaScript reads as literals, so quotes in
    // them need no further escaping. The catch turns a rejected call into data: "fail" gives {ok:
    // false, value: "it failed"}.
    auto r = run_js(view(w), "try { return {ok: true, value: await window.__SHELL__.invoke(" + json(cmd).dump() + ", " +
                                 args.dump() + ")}; } catch (e) { return {ok: false, value: e}; }");
    // False only when the script itself could not run; a refused or failed command still counts as
    // a successful script.
    EXPECT_TRUE(r.ok) << r.error;
    return r.value;
  }

  static inline pellaro::testing::TempHome* home_ = nullptr;
  static inline pellaro::testing::FixtureAssets* fixture_ = nullptr;
  static inline Handler* handler_ = nullptr;
  static inline shell::App* app_ = nullptr;
};

// Reads a property of type ATOM as a list of names. A property that is absent or has another type
// gives an empty list, not an error.
std::vector<std::string> atom_list(Display* d, ::Window xid, const char* property) {
  Atom type;
  int format;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<std::string> out;
  // The length of 64 is in 32-bit units, so at most 64 atoms are read. Success alone is not
  // enough: for an absent property the call also succeeds but leaves data null.
  if (XGetWindowProperty(d, xid, XInternAtom(d, property, False), 0, 64, False, XA_ATOM, &type, &format, &n, &after,
                         &data) == Success &&
      data) {
    auto* atoms = reinterpret_cast<Atom*>(data);
    for (unsigned long i = 0; i < n; ++i) {
      // The name belongs to Xlib's allocator. It is copied into the result first and then released
      // with XFree, as is the property data after the loop.
      char* name = XGetAtomName(d, atoms[i]);
      out.emplace_back(name);
      XFree(name);
    }
    XFree(data);
  }
  return out;
}

// As atom_list, but for numbers and with the type given by the caller: _MOTIF_WM_HINTS is stored
// under a type of its own name, and asking for CARDINAL would return nothing.
std::vector<long> cardinal_list(Display* d, ::Window xid, const char* property, Atom want) {
  Atom type;
  int format;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<long> out;
  if (XGetWindowProperty(d, xid, XInternAtom(d, property, False), 0, 64, False, want, &type, &format, &n, &after,
                         &data) == Success &&
      data) {
    // Xlib hands 32-bit properties over as an array of long, which is 8 bytes wide on 64-bit
    // Linux, so reading them as 32-bit integers would give wrong values.
    auto* values = reinterpret_cast<long*>(data);
    out.assign(values, values + n);
    XFree(data);
  }
  return out;
}

TEST_F(GtkBackendTest, BarWindowTableIsApplied) {
  auto window = app_->create_window(bar_options());
  ASSERT_TRUE(wait_for_page(view(*window)));
  auto* gtk_window = static_cast<GtkWindow*>(window->native_handle());
  ASSERT_NE(gtk_window, nullptr);
  // The expected size is worked out from the scale of the window itself, so the check does not
  // depend on the display: 600 by 54 at scale 1, 1200 by 108 at scale 2.
  double s = window->scale_factor();
  EXPECT_EQ(window->inner_size(),
            (shell::PhysicalSize{static_cast<std::uint32_t>(600 * s), static_cast<std::uint32_t>(54 * s)}));
  EXPECT_FALSE(gtk_window_get_decorated(gtk_window));
  EXPECT_FALSE(gtk_window_get_resizable(gtk_window));
  EXPECT_TRUE(gtk_window_get_skip_taskbar_hint(gtk_window));
  EXPECT_FALSE(gtk_window_get_focus_on_map(gtk_window));
  EXPECT_FALSE(window->is_always_on_top());
  EXPECT_TRUE(window->is_visible());
  // Transparency needs a visual with an alpha channel, which X offers at depth 32. With an
  // ordinary visual the window would be drawn opaque.
  GdkVisual* visual = gtk_widget_get_visual(GTK_WIDGET(gtk_window));
  EXPECT_EQ(visual, gdk_screen_get_rgba_visual(gtk_widget_get_screen(GTK_WIDGET(gtk_window))));
  EXPECT_EQ(gdk_visual_get_depth(visual), 32);

  // What other X clients see on the window itself.
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(gtk_window));
  Display* d = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gdk));
  ::Window xid = GDK_WINDOW_XID(gdk);
  // Sends the queued requests and waits until the X server has handled them. False keeps the
  // events that arrived meanwhile in the queue for GTK.
  XSync(d, False);
  // The window manager rewrites the state when it maps the window: let it settle.
  shell::MainThread::pump_until([] { return false; }, std::chrono::milliseconds(300));
  auto state = atom_list(d, xid, "_NET_WM_STATE");
  // The atoms are joined only for the trace, so that a failed check below shows the state it was
  // made on.
  std::string all;
  for (auto& a : state) all += a + " ";
  SCOPED_TRACE("_NET_WM_STATE: " + all);
  auto has = [&](const char* a) { return std::find(state.begin(), state.end(), a) != state.end(); };
  EXPECT_TRUE(has("_NET_WM_STATE_SKIP_TASKBAR"));
  EXPECT_TRUE(has("_NET_WM_STATE_SKIP_PAGER"));
  // On all workspaces: the state atom, or (window managers that rewrite the state) every desktop.
  auto desktop = cardinal_list(d, xid, "_NET_WM_DESKTOP", XA_CARDINAL);
  // The desktop value meaning "all desktops" is 0xffffffff. In a 64-bit long it can arrive
  // sign-extended as -1, so the mask brings both forms to the same number before comparing.
  EXPECT_TRUE(has("_NET_WM_STATE_STICKY") || (desktop.size() == 1 && (desktop[0] & 0xffffffff) == 0xffffffff));
  EXPECT_FALSE(has("_NET_WM_STATE_ABOVE"));
  auto motif = cardinal_list(d, xid, "_MOTIF_WM_HINTS", XInternAtom(d, "_MOTIF_WM_HINTS", False));
  // Field 0 holds the flags and field 2 the decorations. Flag bit 2 says that the decorations
  // field counts; without it a 0 there would mean nothing. Three fields are needed before index 2
  // is read.
  ASSERT_GE(motif.size(), 3u);
  EXPECT_TRUE(motif[0] & 2) << "decorations flag set";
  EXPECT_EQ(motif[2], 0) << "no decorations";
  auto user_time = cardinal_list(d, xid, "_NET_WM_USER_TIME", XA_CARDINAL);
  ASSERT_EQ(user_time.size(), 1u) << "focus-on-map false is announced as user time 0";
  EXPECT_EQ(user_time[0], 0);

  // Turning protection on is refused with an error instead of being silently ignored, while
  // turning it off is accepted, so options with it set to false cause no failure.
  EXPECT_THROW(window->set_content_protected(true), shell::Error);
  EXPECT_NO_THROW(window->set_content_protected(false));
}

TEST_F(GtkBackendTest, AppPathsLoadFromTheAppScheme) {
  struct Case {
    const char* url;
    const char* expected_uri;
  } cases[] = {{"index.html", "shelltest://localhost/"}, {"/conversations", "shelltest://localhost/conversations"}};
  // Gives the labels paths-0 and paths-1: the first window still exists when the second is opened,
  // as windows are destroyed only in TearDown.
  int n = 0;
  for (const auto& c : cases) {
    auto window = open("paths-" + std::to_string(n++), c.url);
    // index.html is shown as the root address, without the file name, while another path is kept
    // as it is.
    EXPECT_EQ(uri(*window), c.expected_uri);
    // Unknown paths fall back to the entry document, so the router sees its path.
    auto r = run_js(view(*window), "return document.getElementById('t').textContent;");
    EXPECT_EQ(r.value, "fixture page") << c.url;
    // The path is resolved against the page's own origin, so this goes through the app scheme too
    // and checks the status and content type it answers, not just the body. An existing asset must
    // win over the fallback.
    auto fetched = run_js(
        view(*window),
        "const r = await fetch('/other.html'); return [r.status, r.headers.get('content-type'), await r.text()];");
    EXPECT_EQ(fetched.value, json::parse(R"([200, "text/html", "<p>other</p>"])")) << fetched.error;
  }
}

TEST_F(GtkBackendTest, ADeferredPageLoadsOnlyWhenAskedAndTellsWhenLoaded) {
  shell::WindowOptions options;
  options.label = "deferred";
  options.url = "/conversations";
  options.defer_load = true;
  // Created directly and not through open(), which waits for a page and would report a failure
  // here, where none is loading yet.
  auto window = app_->create_window(options);
  int loaded = 0;
  window->on_page_loaded([&] { ++loaded; });
  // A condition that is never true just runs the main loop for the given time, so that an unwanted
  // load would have the chance to start and be noticed.
  shell::MainThread::pump_until([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(uri(*window), "") << "nothing loads before load_page()";
  EXPECT_EQ(loaded, 0);
  window->load_page();
  // a first load takes a web process of its own: slow on a busy machine
  ASSERT_TRUE(shell::MainThread::pump_until([&] { return loaded > 0; }, std::chrono::seconds(60)));
  EXPECT_EQ(uri(*window), "shelltest://localhost/conversations");
  EXPECT_TRUE(wait_for_page(view(*window)));
  window->load_page();  // already loaded: no second navigation
  shell::MainThread::pump_until([] { return false; }, std::chrono::milliseconds(200));
  // The wait above gives a second load time to finish; had load_page() navigated again, the count
  // would be 2.
  EXPECT_EQ(loaded, 1);
  run_js(view(*window), "location.reload(); return 0;");
  EXPECT_TRUE(shell::MainThread::pump_until([&] { return loaded == 2; }, std::chrono::seconds(60)))
      << "each finished load is told";
}

TEST_F(GtkBackendTest, InvokeRoundTripAndErrors) {
  auto window = open("bridge");
  struct Case {
    const char* cmd;
    json args;
    json expected;
  } cases[] = {
      {"echo",
       {{"text", "héllo \"quoted\" </script> \u2028"}, {"n", 42}},
       {{"ok", true}, {"value", {{"text", "héllo \"quoted\" </script> \u2028"}, {"n", 42}}}}},
      {"whoami", json::object(), {{"ok", true}, {"value", "bridge"}}},
      {"fail", json::object(), {{"ok", false}, {"value", "it failed"}}},
      {"no_such_command", json::object(), {{"ok", false}, {"value", "command no_such_command not found"}}},
      {"bad_utf8", json::object(), {{"ok", true}, {"value", "ok \uFFFD\uFFFD end"}}},
      {"get_app_version", json::object(), {{"ok", false}, {"value", "command get_app_version not found"}}},
  };
  // Compares the whole answer, so a call that succeeds where it should fail, or the reverse, is
  // caught as well. In bad_utf8 the two invalid bytes each become one U+FFFD.
  for (const auto& c : cases) EXPECT_EQ(invoke(*window, c.cmd, c.args), c.expected) << c.cmd;

  // The sender is the view: a label in the message itself changes nothing.
  auto forged = run_js(view(*window), R"(
    return await new Promise((resolve) => {
      window.webkit.messageHandlers.ipc.postMessage(JSON.stringify({id: 1, doc: "x", cmd: "whoami", label: "main"}));
      window.__SHELL__.invoke("whoami").then(resolve);
    });)");
  EXPECT_EQ(forged.value, "bridge");
  EXPECT_EQ(run_js(view(*window), "return window.__SHELL__.label;").value, "bridge");

  // A hand-written message with a field twice never reaches a command.
  int before = handler_->calls.load();
  // The hand-written message gets no answer to wait for. The whoami sent after it serves as a
  // marker: once that is answered, the earlier message has had its turn, and the count can be
  // compared.
  run_js(view(*window), R"(
    window.webkit.messageHandlers.ipc.postMessage('{"id":1,"doc":"x","cmd":"echo","args":{"key":"a","key":"b"}}');
    return await window.__SHELL__.invoke("whoami");)");
  EXPECT_EQ(handler_->calls.load(), before + 1) << "only whoami ran";
}

// JSON.stringify writes a lone UTF-16 surrogate as "\ud800", which the native parser
// refused: the call was never answered and the page waited for ever.
TEST_F(GtkBackendTest, ALoneSurrogateInTheArgumentsIsStillAnswered) {
  auto window = open("bridge");
  // Both outcomes of a call are turned into plain values, and the race against a 5-second timer
  // makes a missing answer show up as "no answer" instead of blocking the script.
  auto r = run_js(view(*window), R"(
    const call = (args) => window.__SHELL__.invoke("echo", args).then((v) => ({ok: true, v}), (e) => ({ok: false, e}));
    const timeout = new Promise((resolve) => setTimeout(() => resolve("no answer"), 5000));
    return await Promise.race([
      Promise.all([call({text: "a\ud800b", low: "\udc00"}), call({pair: "\ud83d\ude00", slash: "\\ud800"})]),
      timeout,
    ]);)");
  ASSERT_TRUE(r.ok) << r.error;
  // Each lone half becomes one U+FFFD, while a proper pair stays one character. The slash case is
  // a backslash followed by ordinary letters, which looks like an escape but must come back
  // untouched.
  EXPECT_EQ(r.value, json::parse(R"([
    {"ok": true, "v": {"text": "a\ufffdb", "low": "\ufffd"}},
    {"ok": true, "v": {"pair": "\ud83d\ude00", "slash": "\\ud800"}}
  ])"));
}

TEST_F(GtkBackendTest, CaptureOverlayMayNotCallServices) {
  auto window = open("capture-overlay-1");
  auto refused = invoke(*window, "plugin:sql|select",
                        {{"db", "sqlite:test.db"}, {"query", "select 1"}, {"values", json::array()}});
  EXPECT_EQ(refused, (json{{"ok", false}, {"value", "plugin:sql|select not allowed for window `capture-overlay-1`"}}));
  // The same window may call echo, which has no entry in the permissions, so the refusal above
  // concerns that one command and not the window as a whole.
  EXPECT_EQ(invoke(*window, "echo", {{"a", 1}})["ok"], true);
}

TEST_F(GtkBackendTest, LargeRepliesArriveWhole) {
  auto window = open("large");
  // The reply is 3 MiB. It lies above the first threshold of 256 KiB and below the second of 1
  // GiB, so both ways of delivering a reply are used.
  for (std::size_t threshold : {std::size_t{256 * 1024}, std::size_t{1} << 30}) {
    shell::gtk::set_large_reply_threshold(app_->backend(), threshold);
    auto r = run_js(view(*window), R"(
      const v = await window.__SHELL__.invoke("big", {size: 3145728});
      const small = await window.__SHELL__.invoke("echo", {after: true});
      return [v.length, /^x+$/.test(v), small.after];)");
    EXPECT_EQ(r.value, json::parse("[3145728, true, true]")) << "threshold " << threshold << " " << r.error;
  }
  // The backend is shared by the suite, so the 1 GiB threshold must not stay in force for the
  // tests that follow.
  shell::gtk::set_large_reply_threshold(app_->backend(), 256 * 1024);
}

// Rows in parts reach the page as the one array of all their elements, as the page's JSON
// reader makes them, also when the parts go in several scripts (1,500 rows of 1 KiB) or the
// reply is parked; and before a reply answered after them.
TEST_F(GtkBackendTest, ArrayRepliesInPartsArriveAsOneArray) {
  auto window = open("parts");
  // kRow as JavaScript reads it: 9007199254740993 is 2^53 + 1, which a double cannot hold, and
  // becomes ...992; 1.0 equals 1; of the column given twice the last value, 2, remains.
  const json row = {{"big", 9007199254740992.0},
                    {"r", -0.25},
                    {"f", 1},
                    {"t", "q\"\n\u2028 \U0001F600 </script>"},
                    {"b", {0, 255}},
                    {"n", nullptr},
                    {"d", 2}};
  for (std::size_t threshold : {std::size_t{256 * 1024}, std::size_t{1} << 30})
    for (std::string command : {"rows_in_parts", "rows_sent_ahead"}) {
      SCOPED_TRACE(command + " " + std::to_string(threshold));
      shell::gtk::set_large_reply_threshold(app_->backend(), threshold);
      // Both calls start without waiting for each other, and each notes its name when it is
      // answered. The slice from 1 to -2 drops the first row and the two last, leaving the 1,500
      // filler rows, whose numbers must run from 0 without a gap.
      auto r = run_js(view(*window), R"(
      const order = [];
      const [rows] = await Promise.all([
        window.__SHELL__.invoke(")" + command +
                                         R"(", {filler: 1500}).then((v) => (order.push("rows"), v)),
        window.__SHELL__.invoke("echo", {}).then(() => order.push("echo")),
      ]);
      const filler = rows.slice(1, -2);
      return {count: rows.length, first: rows[0], keys: Object.keys(rows[0]), last: rows.slice(-2),
              filler: filler.every((f, i) => f.i === i && f.s.length === 1000), order};)");
      ASSERT_TRUE(r.ok) << r.error;
      EXPECT_EQ(r.value["count"], 1503);
      EXPECT_EQ(r.value["first"], row);
      // Objects keep their keys in order of first appearance, so this shows that the columns
      // arrive in the order of the text, with the repeated d listed once.
      EXPECT_EQ(r.value["keys"], json::parse(R"(["big","r","f","t","b","n","d"])"));
      EXPECT_EQ(r.value["last"], json::array({row, row}));
      EXPECT_EQ(r.value["filler"], true);
      EXPECT_EQ(r.value["order"], json::parse(R"(["rows","echo"])"));
    }
  shell::gtk::set_large_reply_threshold(app_->backend(), 256 * 1024);
}

TEST_F(GtkBackendTest, AFailureAfterPartsAnswersItsMessageAlone) {
  auto window = open("failed-parts");
  auto failed = invoke(*window, "fail_after_parts");
  EXPECT_EQ(failed, json({{"ok", false}, {"value", "it failed midway"}}));
  // nothing of it is left to join into the next array answer
  auto rows = invoke(*window, "rows_sent_ahead", {{"filler", 3}});
  ASSERT_TRUE(rows["ok"]) << rows;
  // 1 + 3 + 0 + 2 rows. If the row sent before the failure had been kept, there would be 7.
  EXPECT_EQ(rows["value"].size(), 6u);
}

TEST_F(GtkBackendTest, OtherOriginsAreRefused) {
  auto window = open("nav");
  run_js(view(*window), "location.href = 'http://127.0.0.1:9/'; return 0;");
  run_js(view(*window), "window.open('shelltest://localhost/other.html'); return 0;");
  shell::MainThread::pump_until([] { return false; }, std::chrono::milliseconds(500));
  // Neither attempt had an effect: the page is still at its address, and the next check shows that
  // window.open made no second window.
  EXPECT_EQ(uri(*window), "shelltest://localhost/");
  EXPECT_EQ(app_->window_labels(), std::vector<std::string>{"nav"});
  // A same-origin navigation is fine and gets a fresh bridge.
  run_js(view(*window), "location.href = '/settings/general'; return 0;");
  shell::MainThread::pump_until([&] { return uri(*window) == "shelltest://localhost/settings/general"; });
  ASSERT_TRUE(wait_for_page(view(*window)));
  EXPECT_EQ(invoke(*window, "whoami")["value"], "nav");
}

TEST_F(GtkBackendTest, PagesOutsideTheAppCannotInvoke) {
  auto window = open("foreign");
  // Replaces the page inside the same view, so the window and its label stay valid and only the
  // origin of the document differs.
  webkit_web_view_load_html(view(*window), "<p>not ours</p>", "about:blank");
  ASSERT_TRUE(wait_for_page(view(*window)));
  ASSERT_EQ(uri(*window), "about:blank");
  int before = handler_->calls.load();
  auto r = invoke(*window, "echo", {{"x", 1}});
  EXPECT_EQ(r["ok"], false);
  EXPECT_NE(r["value"].get<std::string>().find("only the application's own pages"), std::string::npos) << r;
  // The count shows that the call was refused before the handler, and not merely answered with an
  // error after running.
  EXPECT_EQ(handler_->calls.load(), before) << "nothing ran";
}

TEST_F(GtkBackendTest, ReloadDropsAnswersMeantForThePreviousDocument) {
  auto window = open("reload");
  // The call is not awaited: it stays unanswered, and waiting for it would keep the script from
  // returning.
  run_js(view(*window), "window.__SHELL__.invoke('hold'); return 0;");
  ASSERT_TRUE(shell::MainThread::pump_until([] { return handler_->held.size() == 1; }));
  webkit_web_view_reload(view(*window));
  // First waits for the reload to begin. Without this, wait_for_page could find the old document
  // still ready and return too early. The result is not checked, since a quick load may already be
  // over.
  shell::MainThread::pump_until([&] { return webkit_web_view_is_loading(view(*window)); }, std::chrono::seconds(2));
  ASSERT_TRUE(wait_for_page(view(*window)));
  // The new document's first call has the same page-side id as the old one.
  run_js(view(*window), "window.got = []; window.__SHELL__.invoke('hold').then((v) => window.got.push(v)); return 0;");
  ASSERT_TRUE(shell::MainThread::pump_until([] { return handler_->held.size() == 2; }));
  // The old answer is sent first. If it were matched by the page-side id alone, it would settle
  // the new document's promise with "stale", and "fresh" would come too late.
  handler_->held[0].resolve("stale");
  handler_->held[1].resolve("fresh");
  ASSERT_TRUE(shell::MainThread::pump_until([&] {
    auto r = run_js(view(*window), "return window.got.length;");
    return r.value == 1;
  }));
  EXPECT_EQ(run_js(view(*window), "return window.got;").value, json::array({"fresh"}));
}

TEST_F(GtkBackendTest, EventsFromAWorkerReachBothWindowsInOrder) {
  auto a = open("events-a");
  auto b = open("events-b");
  // Both listeners are awaited in both windows before the worker starts; an event emitted earlier
  // would be missed and the count never reached.
  for (auto* w : {a.get(), b.get()})
    run_js(view(*w), "await window.record('tick'); await window.record('order'); return 0;");
  constexpr int kCount = 1000;
  std::thread worker([] {
    for (int i = 0; i < kCount; ++i) app_->emit("tick", i);
  });
  // The main thread blocks here without running its loop, so emit() on the worker must not wait
  // for the main thread. The events are delivered later, while pump_until runs.
  worker.join();
  for (auto* w : {a.get(), b.get()}) {
    ASSERT_TRUE(shell::MainThread::pump_until(
        [&] { return run_js(view(*w), "return (window.received.tick || []).length;").value == kCount; },
        std::chrono::seconds(30)))
        << w->label();
    // Value i at position i for the whole list means that nothing was lost, doubled or swapped.
    auto r = run_js(view(*w), "return window.received.tick.every((v, i) => v === i);");
    EXPECT_EQ(r.value, true) << w->label();
  }
  // A command's event and its reply keep the order they were produced in.
  auto order = run_js(view(*a), R"(
    window.received.order = [];
    const reply = await window.__SHELL__.invoke("emit_then_reply");
    return [...window.received.order, reply];)");
  EXPECT_EQ(order.value, json::parse(R"(["event", "reply"])"));
  // Unlisten stops delivery.
  auto un = run_js(view(*b), R"(
    let n = 0;
    const stop = await window.__SHELL__.listen("late", () => n++);
    stop();
    await window.__SHELL__.invoke("emit_then_reply");
    return n;)");
  EXPECT_EQ(un.value, 0);
}

TEST_F(GtkBackendTest, WindowsShareLocalStorage) {
  auto a = open("storage-a");
  auto b = open("storage-b");
  run_js(view(*a), "localStorage.setItem('shared', 'from-a'); return 0;");
  // Storage writes reach the other web process asynchronously.
  EXPECT_TRUE(shell::MainThread::pump_until(
      [&] { return run_js(view(*b), "return localStorage.getItem('shared');").value == "from-a"; },
      std::chrono::seconds(10)));
}

TEST_F(GtkBackendTest, CloseHonoursTheVetoAndForgetsTheWindow) {
  auto window = open("closing");
  bool keep = true;
  int asked = 0;
  // Returning true keeps the window open and false lets it close. The checks follow each close()
  // without running the main loop, so the callback must be asked during the call itself.
  window->on_close_requested([&] {
    ++asked;
    return keep;
  });
  window->close();
  EXPECT_EQ(asked, 1);
  EXPECT_NE(app_->get_window("closing"), nullptr);
  keep = false;
  window->close();
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(app_->get_window("closing"), nullptr);
  // The test's own pointer keeps the object alive after the app has dropped it, and it must still
  // answer calls.
  EXPECT_FALSE(window->is_visible());
  // The label can be used again.
  EXPECT_NE(open("closing"), nullptr);
}

TEST_F(GtkBackendTest, GeometryAndMonitors) {
  auto monitors = app_->available_monitors();
  ASSERT_FALSE(monitors.empty());
  auto primary = app_->primary_monitor();
  // There may be no primary monitor, so its size is checked only when one is reported.
  if (primary) {
    EXPECT_GT(primary->size.width, 0u);
  }
  auto window = open("geometry");
  window->set_size(shell::LogicalSize{500, 120});
  window->set_position({40, 60});
  // Size and position are applied by the X server and a window manager in their own time, so the
  // test polls for them. The 500 by 120 logical pixels equal the physical ones at scale 1.
  ASSERT_TRUE(shell::MainThread::pump_until(
      [&] {
        return window->inner_size() == shell::PhysicalSize{500, 120} && window->outer_position().x == 40;
      },
      std::chrono::seconds(5)));
  EXPECT_EQ(window->outer_position().y, 60);
  window->set_always_on_top(true);
  EXPECT_TRUE(window->is_always_on_top());
  window->hide();
  EXPECT_FALSE(window->is_visible());
  window->show();
  EXPECT_TRUE(window->is_visible());
  EXPECT_TRUE(window->current_monitor().has_value());
}

TEST(Downloads, BaseNamesAndFreeNames) {
  // Only the last component is used, with the backslash counting as a separator too. When nothing
  // usable remains, as for "..", an empty name or "dir/", the name is "download"; control
  // characters such as the newline are dropped.
  for (auto [suggested, base] : std::vector<std::pair<std::string, std::string>>{
           {"q3_plan__costs_b.md", "q3_plan__costs_b.md"},
           {"../../.bashrc", ".bashrc"},
           {"/etc/passwd", "passwd"},
           {"a\\b\\c.txt", "c.txt"},
           {"..", "download"},
           {"", "download"},
           {"dir/", "download"},
           {"bad\nname.md", "badname.md"},
       })
    EXPECT_EQ(shell::gtk::download_base_name(suggested), base) << suggested;

  pellaro::testing::TempHome home;
  auto dir = home.path() / "Downloads here";
  std::vector<std::string> names;
  for (const char* base : {"notes.md", "notes.md", "notes.md", "README", "README", ".hidden", ".hidden"})
    names.push_back(shell::gtk::reserve_download_path(dir, base).filename().string());
  // Nothing is written between the calls, so reserving alone must take the name. The number goes
  // before the extension, but the leading dot of .hidden does not start one, so there it goes at
  // the end.
  EXPECT_EQ(names, (std::vector<std::string>{"notes.md", "notes (1).md", "notes (2).md", "README", "README (1)",
                                             ".hidden", ".hidden (1)"}));
}

/// Sets the desktop's download folder as the desktop does: a line of user-dirs.dirs in the
/// configuration folder GLib reads (a test folder), or no file at all for `value` empty.
void set_user_download_dir(const std::string& value) {
  std::filesystem::path config = g_get_user_config_dir();
  // Keeps the test from overwriting the settings of the person running it. The path must begin
  // with /tmp/, and the assertion leaves this function before anything is created or removed.
  ASSERT_EQ(config.string().rfind("/tmp/", 0), 0u) << "GLib's configuration folder is not a test one: " << config;
  std::filesystem::create_directories(config);
  if (value.empty())
    std::filesystem::remove(config / "user-dirs.dirs");
  else
    std::ofstream(config / "user-dirs.dirs") << "# written by the test\nXDG_DOWNLOAD_DIR=\"" << value << "\"\n";
}

TEST(Downloads, GoToTheDesktopsDownloadFolder) {
  pellaro::testing::TempHome home;
  // $HOME in the settings file is expanded by GLib with its own idea of the home folder, so the
  // expected path is built from that and not from the temporary home.
  const std::filesystem::path glib_home = g_get_home_dir();
  // The environment variable is not the desktop's setting; the file is.
  ::setenv("XDG_DOWNLOAD_DIR", (home.path() / "from-env").c_str(), 1);
  set_user_download_dir("$HOME/Téléchargements");
  EXPECT_EQ(shell::gtk::downloads_dir(), glib_home / "Téléchargements");
  set_user_download_dir((home.path() / "elsewhere").string());
  // The file changed within the same process, so downloads_dir() must follow it and not keep its
  // first answer.
  EXPECT_EQ(shell::gtk::downloads_dir(), home.path() / "elsewhere");
  ::unsetenv("XDG_DOWNLOAD_DIR");
  // (Without the line GLib keeps the folder it read before, so the ~/Downloads fallback of a
  // desktop that never had one cannot be shown once a folder was read in this process.)
  set_user_download_dir("");
}

TEST_F(GtkBackendTest, PageDownloadsLandInDownloadsWithoutOverwriting) {
  auto dir = home_->path() / "dl";
  set_user_download_dir(dir.string());
  auto w = open("downloads");
  // Saves as a page does, by clicking a link to a blob. The suggested name tries to climb out of
  // the folder; only its last component may be used.
  auto save = [&](const std::string& text) {
    auto r = run_js(view(*w),
                    "const a = document.createElement('a');"
                    "a.href = URL.createObjectURL(new Blob([" +
                        json(text).dump() +
                        "], {type: 'text/markdown'}));"
                        "a.download = '../escape/q3_plan__costs_b.md'; document.body.appendChild(a); a.click();"
                        "a.remove(); return 0;");
    EXPECT_TRUE(r.ok) << r.error;
  };
  // A file that does not exist yet reads as an empty string, so this can be polled from the start.
  auto read = [](const std::filesystem::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  auto first = dir / "q3_plan__costs_b.md";
  auto second = dir / "q3_plan__costs_b (1).md";
  save("# first");
  // Waits for the content and not just for the file, which may exist before its text is written.
  EXPECT_TRUE(shell::MainThread::pump_until([&] { return read(first) == "# first"; }, std::chrono::seconds(10)));
  save("# second");
  EXPECT_TRUE(shell::MainThread::pump_until([&] { return read(second) == "# second"; }, std::chrono::seconds(10)));
  EXPECT_EQ(read(first), "# first");
  // This is where the file would have gone if "../escape" had been followed from the download
  // folder.
  EXPECT_FALSE(std::filesystem::exists(home_->path() / "escape"));
  // No temporary or second copy is left beside the two files.
  shell::MainThread::pump_until([] { return false; }, std::chrono::milliseconds(300));
  std::vector<std::string> left;
  for (auto& e : std::filesystem::directory_iterator(dir)) left.push_back(e.path().filename().string());
  // A directory is listed in no fixed order. After sorting, the numbered name comes first, because
  // a space sorts before a full stop.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"q3_plan__costs_b (1).md", "q3_plan__costs_b.md"}));
  set_user_download_dir("");
}

}  // namespace
