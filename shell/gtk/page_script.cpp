// The page side of the bridge. Native code delivers with
//   __SHELL_IPC__([[0, id, doc, ok, value], [1, name, payload], [2, id, doc, ok, token], ...])
// where 0 is a reply, 1 an event, 2 a large reply parked under /__reply/<token> and
//   [3, id, doc, elements]
// the first elements of an array reply whose rest comes in later items (a reply of 0 ends
// it; they may come while the rest is still being made). Items are handled strictly in
// order: a parked reply holds back what follows until it is read.
// `doc` is this document's own token, so a reply meant for a previous document (a reload
// while a call was in flight) never settles a call of this one.
#include "shell/gtk/internal.h"

namespace shell::gtk::detail {
namespace {
constexpr const char* kScript = R"JS((function () {
  "use strict";
  if (Object.prototype.hasOwnProperty.call(window, "__SHELL__")) return;
  var label = __LABEL__;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.ipc;
  var doc = Math.random().toString(36).slice(2) + "-" + Date.now().toString(36);
  var pending = new Map();
  var parts = new Map();
  var listeners = new Map();
  var nextId = 1;
  var nextListener = 1;
  var queue = [];
  var head = 0;
  var waiting = false;

  function invoke(cmd, args) {
    return new Promise(function (resolve, reject) {
      if (typeof cmd !== "string") { reject("invoke needs a command name"); return; }
      if (!channel) { reject("the shell bridge is not available in this page"); return; }
      var id = nextId++;
      var text;
      try {
        text = JSON.stringify({ id: id, doc: doc, cmd: cmd, args: args === undefined ? {} : args });
      } catch (e) {
        reject("invalid args for command `" + cmd + "`: " + e);
        return;
      }
      pending.set(id, { resolve: resolve, reject: reject });
      try { channel.postMessage(text); } catch (e) { pending.delete(id); reject(String(e)); }
    });
  }

  function listen(event, handler) {
    if (typeof event !== "string") return Promise.reject("listen needs an event name");
    if (typeof handler !== "function") return Promise.reject("listen needs a handler function");
    var set = listeners.get(event);
    if (!set) { set = new Map(); listeners.set(event, set); }
    var id = nextListener++;
    set.set(id, handler);
    return Promise.resolve(function unlisten() {
      set.delete(id);
      if (set.size === 0 && listeners.get(event) === set) listeners.delete(event);
    });
  }

  function settle(id, d, ok, value) {
    if (d !== doc) return;
    var call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    var first = parts.get(id);
    if (first) {
      parts.delete(id);
      // a failure after parts were sent answers its message alone
      if (ok) {
        first.push(value);
        value = Array.prototype.concat.apply([], first);
      }
    }
    if (ok) call.resolve(value); else call.reject(value);
  }

  function addPart(id, d, elements) {
    if (d !== doc || !pending.has(id)) return;
    var list = parts.get(id);
    if (list) list.push(elements); else parts.set(id, [elements]);
  }

  function fire(name, payload) {
    var set = listeners.get(name);
    if (!set) return;
    Array.from(set.values()).forEach(function (handler) {
      try { handler({ event: name, payload: payload }); }
      catch (e) { setTimeout(function () { throw e; }); }
    });
  }

  function pump() {
    while (!waiting && head < queue.length) {
      var item = queue[head++];
      if (item[0] === 0) settle(item[1], item[2], item[3], item[4]);
      else if (item[0] === 1) fire(item[1], item[2]);
      else if (item[0] === 2) fetchParked(item);
      else if (item[0] === 3) addPart(item[1], item[2], item[3]);
    }
    if (head === queue.length) { queue = []; head = 0; }
  }

  function fetchParked(item) {
    waiting = true;
    fetch(__ORIGIN__ + "/__reply/" + item[4])
      .then(function (response) {
        if (!response.ok) throw new Error("status " + response.status);
        return response.json();
      })
      .then(function (value) { settle(item[1], item[2], item[3], value); },
            function (e) { settle(item[1], item[2], false, "the reply could not be read: " + e); })
      .then(function () { waiting = false; pump(); });
  }

  function deliver(items) {
    for (var i = 0; i < items.length; i++) queue.push(items[i]);
    pump();
  }

  Object.defineProperty(window, "__SHELL_IPC__", { value: deliver });
  Object.defineProperty(window, "__SHELL__", {
    value: Object.freeze({ invoke: invoke, listen: listen, label: label }),
    enumerable: true
  });
})();)JS";
}  // namespace

std::string page_script(const std::string& origin, const std::string& label) {
  std::string script = kScript;
  for (const auto& [marker, value] : {std::pair<std::string, std::string>{"__LABEL__", label}, {"__ORIGIN__", origin}})
    script.replace(script.find(marker), marker.size(), to_json_text(value));
  return script;
}

}  // namespace shell::gtk::detail
