/*
 * Work from any thread goes into one queue, and a single GLib source on the default context
 * empties it. `drain_scheduled` changes only under `queue_mutex` and stays true from the post that
 * attaches the source until drain finds the queue empty. Quitting travels through the same queue,
 * so work posted earlier runs first.
 */
#include "shell/main_thread.h"

#include <glib.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

namespace shell {
namespace {
std::thread::id main_id;
std::mutex queue_mutex;
std::deque<std::function<void()>> queue;
bool drain_scheduled = false;
GMainLoop* loop = nullptr;
std::atomic<int> exit_code{0};
std::atomic<bool> quit_requested{false};

gboolean drain_queue(gpointer) {
  MainThread::drain();
  return G_SOURCE_REMOVE;
}
}  // namespace

void MainThread::adopt_current_thread() { main_id = std::this_thread::get_id(); }

bool MainThread::is_current() { return std::this_thread::get_id() == main_id; }

void MainThread::post(std::function<void()> fn) {
  {
    std::lock_guard lock(queue_mutex);
    queue.push_back(std::move(fn));
    if (drain_scheduled) return;
    drain_scheduled = true;
  }
  // Always through a source, never inline, so posting from the main thread keeps order.
  GSource* source = g_idle_source_new();
  // Idle sources start at a lower priority, where busier sources could hold the queue back.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, drain_queue, nullptr, nullptr);
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

void MainThread::drain() {
  for (;;) {
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard lock(queue_mutex);
      if (queue.empty()) {
        // Cleared under the same lock as the empty check: a concurrent post is either seen here or
        // attaches a new source, so no work is stranded.
        drain_scheduled = false;
        return;
      }
      // The batch runs with the mutex released, so a function may post more; the next round picks
      // that up.
      batch.swap(queue);
    }
    for (auto& fn : batch) fn();
  }
}

int MainThread::run_loop() {
  if (!quit_requested.load()) {
    loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    loop = nullptr;
  }
  quit_requested = false;  // a later loop (tests run several) starts afresh
  return exit_code.load();
}

void MainThread::quit(int code) {
  exit_code = code;
  quit_requested = true;
  post([] {
    // `loop` is null when quit comes before run_loop; the flag covers that case, so quit(3)
    // followed by run_loop returns 3 without starting a loop.
    if (loop) g_main_loop_quit(loop);
  });
}

bool MainThread::pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // The iteration does not block, so the deadline is still checked when no events arrive; the
    // short sleep avoids spinning.
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace shell
