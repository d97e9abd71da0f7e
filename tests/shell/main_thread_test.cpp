#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>

#include "shell/main_thread.h"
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
  bool ran_on_main = false;
  std::string error;
  std::string label = "a label long enough to live on the heap, not in the small buffer";
  // The closure must outlive the coroutine that runs its body.
  auto task = [&]() -> boost::asio::awaitable<void> {
    try {
      got = co_await shell::on_main([label, &ran_on_main] {
        ran_on_main = shell::MainThread::is_current();
        return Geometry{label, 640};
      });
      co_await shell::on_main([] { throw std::runtime_error("boom"); });
    } catch (const std::exception& e) {
      error = e.what();
    }
    done = true;
  };
  runtime.spawn(task());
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
    for (int i = 0; i < 1000; ++i) shell::MainThread::post([&seen, i] { seen.push_back(i); });
  });
  producer.join();
  ASSERT_TRUE(shell::MainThread::pump_until([&] { return seen.size() == 1000; }));
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(seen[i], i);
}

}  // namespace
