// Helpers for driving real web views from C++: an asset table built from in-memory pages,
// running page script and waiting for loads. Shared by the GTK tests and the benchmarks.
#pragma once
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "shell/assets.h"
#include "shell/json.h"
#include "shell/main_thread.h"

namespace pellaro::testing {

/// A valid Brotli stream holding `data` in stored (uncompressed) meta-blocks, so fixtures
/// need no encoder.
inline std::vector<std::uint8_t> brotli_store(const std::string& data) {
  std::vector<std::uint8_t> out;
  std::uint64_t acc = 0;
  int bits = 0;
  auto put = [&](std::uint64_t value, int n) {
    acc |= value << bits;
    bits += n;
    while (bits >= 8) {
      out.push_back(static_cast<std::uint8_t>(acc & 0xff));
      acc >>= 8;
      bits -= 8;
    }
  };
  auto align = [&] {
    if (bits > 0) put(0, 8 - bits);
  };
  put(0, 1);  // WBITS = 16
  std::size_t pos = 0;
  while (pos < data.size()) {
    std::size_t len = std::min<std::size_t>(data.size() - pos, 1 << 20);
    std::uint64_t m = len - 1;
    int nibbles = m < (1u << 16) ? 4 : 5;
    put(0, 1);            // ISLAST = 0
    put(nibbles - 4, 2);  // MNIBBLES
    put(m, nibbles * 4);  // MLEN - 1
    put(1, 1);            // ISUNCOMPRESSED
    align();
    out.insert(out.end(), data.begin() + static_cast<long>(pos), data.begin() + static_cast<long>(pos + len));
    pos += len;
  }
  put(1, 1);  // ISLAST
  put(1, 1);  // ISLASTEMPTY
  align();
  return out;
}

/// Owns the compressed bodies of an asset table made from path -> text.
class FixtureAssets {
 public:
  explicit FixtureAssets(const std::map<std::string, std::string>& files) {
    for (const auto& [path, text] : files) {
      bodies_.push_back(std::make_unique<std::vector<std::uint8_t>>(brotli_store(text)));
      table_.add(path, *bodies_.back());
    }
  }
  const shell::AssetTable& table() const { return table_; }

 private:
  std::vector<std::unique_ptr<std::vector<std::uint8_t>>> bodies_;
  shell::AssetTable table_;
};

struct JsResult {
  bool ok = false;
  shell::json value;  // the result when ok
  std::string error;  // the exception text otherwise
};

/// Runs `body` as an async function in the page (it may `await`; `return` gives the
/// result) and pumps the main loop until it settles.
inline JsResult run_js(WebKitWebView* view, const std::string& body,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  struct State {
    bool done = false;
    JsResult result;
  };
  auto state = std::make_shared<State>();
  auto* holder = new std::shared_ptr<State>(state);
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        std::unique_ptr<std::shared_ptr<State>> holder(static_cast<std::shared_ptr<State>*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &error);
        auto& st = **holder;
        if (!value) {
          st.result.error = error ? error->message : "unknown error";
          if (error) g_error_free(error);
        } else {
          st.result.ok = true;
          if (jsc_value_is_undefined(value)) {
            st.result.value = nullptr;
          } else {
            char* text = jsc_value_to_json(value, 0);
            st.result.value = text ? shell::json::parse(text, nullptr, false) : shell::json();
            g_free(text);
          }
          g_object_unref(value);
        }
        st.done = true;
      },
      holder);
  if (!shell::MainThread::pump_until([&] { return state->done; }, timeout)) {
    JsResult timed_out;
    timed_out.error = "timed out";
    return timed_out;
  }
  return state->result;
}

/// Waits until the view has finished loading a document whose bridge is installed.
// A web process starts slowly on a loaded machine (two suites at -j16 on 8 cores took more
// than 20 s): the bound only catches a page that never loads.
inline bool wait_for_page(WebKitWebView* view, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (!shell::MainThread::pump_until(
            [&] { return !webkit_web_view_is_loading(view); },
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())))
      return false;
    auto r = run_js(view, "return document.readyState === 'complete' && typeof window.__SHELL__ === 'object';",
                    std::chrono::seconds(5));
    if (r.ok && r.value == true) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    shell::MainThread::pump_until([] { return false; }, std::chrono::milliseconds(20));
  }
}

}  // namespace pellaro::testing
