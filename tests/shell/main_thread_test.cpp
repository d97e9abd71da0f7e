/*
 * Checks work handed between the main thread and a Runtime: a coroutine running code on main and
 * getting its result or exception back, posts keeping their order, blocking jobs, and the logging
 * of what escapes a spawned task. The main-thread tests adopt their own thread as main, so queued
 * work runs while pump_until is pumping. Coroutines report through captured locals, and the tests
 * wait for an atomic flag or for log lines before they look.
 */
#include "shell/main_thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/log.h"
#include "shell/runtime.h"

namespace {

struct Geometry {
  std::string name;
  std::optional<int> width;
};

TEST(MainThread, OnMainRunsThereAndReturnsTheResult) {
  shell::MainThread::adopt_current_thread();
  shell::Runtime runtime(2, 1);
  std::atomic<bool> done{false};
  std::optional<Geometry> got;
  // A plain bool is enough: it is written before done is set and read after done is seen true,
  // which orders the two.
  bool ran_on_main = false;
  std::string error;
  std::string label = "a label long enough to live on the heap, not in the small buffer";
  // The closure must outlive the coroutine that runs its body.
  auto task = [&]() -> boost::asio::awaitable<void> {
    try {
      // Named first: g++ 12 destroys by-value captures of a lambda made inside a
      // co_await expression twice.
      auto read_geometry = [label, &ran_on_main] {
        ran_on_main = shell::MainThread::is_current();
        return Geometry{label, 640};
      };
      got = co_await shell::on_main(read_geometry);
      // The exception thrown on main must come back out of this co_await, so that the catch below
      // can store its text.
      co_await shell::on_main([] { throw std::runtime_error("boom"); });
    } catch (const std::exception& e) {
      error = e.what();
    }
    done = true;
  };
  runtime.spawn(task());
  // Waiting has to pump, since the closures sent by on_main run on this thread; a plain sleep
  // would leave the coroutine suspended.
  ASSERT_TRUE(shell::MainThread::pump_until([&] { return done.load(); }));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->name, label);
  EXPECT_EQ(got->width, 640);
  EXPECT_TRUE(ran_on_main);
  EXPECT_EQ(error, "boom");
}

TEST(MainThread, PostKeepsOrderAcrossThreads) {
  shell::MainThread::adopt_current_thread();
  std::vector<int> seen;
  std::thread producer([&] {
    // The closures run on the pumping thread, not on the producer, so seen needs no lock. The
    // index is captured by value because the loop moves on before they run.
    for (int i = 0; i < 1000; ++i) shell::MainThread::post([&seen, i] { seen.push_back(i); });
  });
  producer.join();
  ASSERT_TRUE(shell::MainThread::pump_until([&] { return seen.size() == 1000; }));
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(seen[i], i);
}

}  // namespace

namespace {
TEST(Runtime, BlockingJobsMayOwnTheirData) {
  shell::Runtime runtime(2, 2);
  std::atomic<bool> done{false};
  std::string result, error;
  auto owned = std::make_shared<std::string>("owned by the job, long enough to be on the heap");
  auto task = [&]() -> boost::asio::awaitable<void> {
    try {
      auto join = [owned, suffix = std::string("!")] { return *owned + suffix; };
      result = co_await runtime.blocking(join);
      auto fail = [owned] { throw std::runtime_error("job failed"); };
      co_await runtime.blocking(fail);
    } catch (const std::exception& e) {
      error = e.what();
    }
    done = true;
  };
  runtime.spawn(task());
  // Nothing here needs the main thread, so a sleep loop will do: 500 rounds of 10 ms give about
  // five seconds.
  for (int i = 0; i < 500 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(done);
  EXPECT_EQ(result, *owned + "!");
  EXPECT_EQ(error, "job failed");
}

TEST(Runtime, WhatEscapesASpawnedTaskIsLogged) {
  std::mutex mutex;
  std::vector<std::string> lines;
  shell::set_stderr_tap([&](const std::string& line) {
    std::lock_guard lock(mutex);
    lines.push_back(line);
  });
  {
    shell::Runtime runtime(2, 1);
    std::atomic<int> ended{0};
    auto fails = [&]() -> boost::asio::awaitable<void> {
      ++ended;
      throw std::runtime_error("lost the socket");
      // Not reached, but a co_return is what makes the lambda a coroutine, so the throw happens
      // inside the task and not at the call.
      co_return;
    };
    auto fails_oddly = [&]() -> boost::asio::awaitable<void> {
      ++ended;
      throw 42;
      co_return;
    };
    runtime.spawn(fails());
    runtime.spawn(fails_oddly());
    // Waits for the two log lines and not for ended, which rises before the throw and so before
    // anything is logged.
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard lock(mutex);
        if (lines.size() >= 2) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(ended.load(), 2);
  }
  // The tap refers to lines and mutex, so it is removed before they go out of scope.
  shell::set_stderr_tap(nullptr);
  // The two tasks may finish in either order.
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"A task ended with an error: lost the socket",
                                             "A task ended with an unknown error"}));
}
}  // namespace
