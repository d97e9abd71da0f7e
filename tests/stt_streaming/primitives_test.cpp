/*
 * Exercises the queue, ticket, flag and mutex behind a streaming session on real runtime threads.
 * The test thread starts coroutines with co_spawn and follows them through futures: a timed wait
 * that runs out shows that a coroutine is still suspended, and a ready future shows that it was
 * woken. Many coroutines hold references to a test's locals, so a test must see their futures
 * complete before those locals go away.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>
#include <thread>

#include "shell/runtime.h"
#include "stt_streaming/async.h"
#include "stt_streaming/queue.h"

namespace pellaro {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Runs a task on a 4-thread runtime and waits for its result.
template <class T>
T run_on(shell::Runtime& rt, asio::awaitable<T> task) {
  // Blocks the calling thread, so call it from the test thread and not from a coroutine, which
  // would tie up a runtime thread. An exception thrown by the task is rethrown here by get().
  return asio::co_spawn(rt.io(), std::move(task), asio::use_future).get();
}

// Suspends only the coroutine; the runtime thread stays free for other work.
asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

// Works only for frames holding bytes: std::get throws if the variant holds another alternative.
std::size_t frame_size(const WsCommand& c) { return std::get<std::vector<std::uint8_t>>(c.frame.data).size(); }
// The length serves as the frame's identity, so a receiver can check order by size alone.
AudioFrame frame_of(std::size_t n) { return AudioFrame{std::vector<std::uint8_t>(n, 1)}; }

TEST(SessionQueue, BoundedFifoAndQueuedEndSurvivesTheSender) {
  shell::Runtime rt;
  auto queue = std::make_shared<SessionQueue>();
  auto session = std::make_unique<SttStreamSession>(queue);
  for (std::size_t i = 1; i <= kSessionQueueCapacity; ++i) ASSERT_TRUE(session->try_send_frame(frame_of(i)));
  EXPECT_FALSE(session->try_send_frame(frame_of(9999)));  // full: dropped, never waits

  // end() waits for room; the handle is then gone, but End must still be delivered.
  auto ended = asio::co_spawn(
      rt.io(), [&]() -> asio::awaitable<void> { co_await session->end(); }, asio::use_future);
  // Still pending after 100 ms: the queue is full, so end() is suspended. The receive below frees
  // the one slot it needs.
  EXPECT_EQ(ended.wait_for(100ms), std::future_status::timeout);
  auto first = run_on(rt, queue->receive());
  ASSERT_TRUE(first);
  EXPECT_EQ(frame_size(*first), 1u);
  ASSERT_EQ(ended.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(session->has_sender());
  session.reset();
  EXPECT_TRUE(queue->closed());

  // Starts at 2 because frame 1 was taken above. The End command filled the freed slot, so it
  // comes after the last frame.
  for (std::size_t i = 2; i <= kSessionQueueCapacity; ++i) {
    auto c = run_on(rt, queue->receive());
    ASSERT_TRUE(c && c->kind == WsCommand::Kind::frame);
    ASSERT_EQ(frame_size(*c), i);
  }
  auto last = run_on(rt, queue->receive());
  ASSERT_TRUE(last);
  EXPECT_EQ(last->kind, WsCommand::Kind::end);
  EXPECT_FALSE(run_on(rt, queue->receive()));  // closed and empty
}

TEST(SessionQueue, ConsumerCloseDropsQueuedAndWakesWaitingSenders) {
  shell::Runtime rt;
  auto queue = std::make_shared<SessionQueue>(2);
  SttStreamSession session(queue);
  ASSERT_TRUE(session.try_send_frame(frame_of(1)));
  ASSERT_TRUE(session.try_send_frame(frame_of(2)));
  auto cancelled = asio::co_spawn(
      rt.io(), [&]() -> asio::awaitable<void> { co_await session.cancel(); }, asio::use_future);
  EXPECT_EQ(cancelled.wait_for(50ms), std::future_status::timeout);
  // Closing from this side discards the two queued frames, so the receive below yields nothing,
  // whereas a queue closed by its sender is still drained.
  queue->close();  // the writer ended
  EXPECT_EQ(cancelled.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(queue->try_push(WsCommand::make_frame(frame_of(3))));
  EXPECT_FALSE(run_on(rt, queue->receive()));
  // end/cancel on a consumed handle or a closed queue return at once.
  run_on(rt, session.end());
}

TEST(SessionQueue, ReceiverWakesForEveryPushFromOtherThreads) {
  shell::Runtime rt;
  auto queue = std::make_shared<SessionQueue>();
  auto session = std::make_shared<SttStreamSession>(queue);
  constexpr int kFrames = 5000;
  auto received = asio::co_spawn(
      rt.io(),
      [&]() -> asio::awaitable<int> {
        int n = 0;
        for (;;) {
          auto c = co_await queue->receive();
          if (!c) break;
          // The size follows from the count so far: n = 6 expects 7 and n = 7 expects 1 again. A
          // lost, repeated or swapped frame breaks the match; losing seven in a row would not, but
          // the final count shows it.
          if (c->kind != WsCommand::Kind::frame || frame_size(*c) != static_cast<std::size_t>(n % 7 + 1)) co_return -1;
          ++n;
        }
        co_return n;
      },
      asio::use_future);
  std::thread producer([&] {
    for (int i = 0; i < kFrames; ++i)
      while (!session->try_send_frame(frame_of(i % 7 + 1))) std::this_thread::yield();
    // Drops the only owner of the session, which closes the queue and lets the receive loop
    // finish.
    session.reset();
  });
  producer.join();
  ASSERT_EQ(received.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(received.get(), kFrames);
}

// A ticket fired before its wait completes at once; the waiter, resumed on another
// runtime thread, destroys the ticket while the initiating thread may still hold its lock.
TEST(Ticket, FiredBeforeTheWaitSurvivesResumptionOnAnotherThread) {
  shell::Runtime rt;
  constexpr int kTasks = 4;
  constexpr int kRounds = 20000 / kTasks;
  std::vector<std::future<int>> tasks;
  for (int t = 0; t < kTasks; ++t)
    tasks.push_back(asio::co_spawn(
        rt.io(),
        []() -> asio::awaitable<int> {
          int woken = 0;
          for (int i = 0; i < kRounds; ++i) {
            // A new ticket each round, so its destruction closely follows every resumption.
            async::Ticket ticket;
            ticket.fire();
            bool fired = co_await ticket.wait();
            if (fired) ++woken;
          }
          co_return woken;
        },
        asio::use_future));
  for (auto& f : tasks) {
    ASSERT_EQ(f.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(f.get(), kRounds);
  }
}

TEST(SessionFlag, TimedWaitOutcomes) {
  shell::Runtime rt;
  async::SessionFlag flag;
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(run_on(rt, flag.wait_for(50ms)));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 40ms);

  // Set while waiting: wakes long before the time-out.
  auto waiting = asio::co_spawn(rt.io(), flag.wait_for(30s), asio::use_future);
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(run_on(rt, flag.set()));
  // Five seconds is well short of the 30 s time-out, so a ready future means that set() woke the
  // waiter.
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(waiting.get());

  EXPECT_TRUE(run_on(rt, flag.wait_for(0ms)));  // already set
  EXPECT_FALSE(run_on(rt, flag.set()));         // only the first set reports the change
}

TEST(SessionFlag, NoLostWakeUpWhenSetRacesTheWait) {
  shell::Runtime rt;
  constexpr int kRounds = 300;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kRounds; ++i) {
    auto flag = std::make_shared<async::SessionFlag>();
    auto waiting = asio::co_spawn(rt.io(), flag->wait_for(20s), asio::use_future);
    asio::co_spawn(
        rt.io(), [flag]() -> asio::awaitable<void> { co_await flag->set(); }, asio::detached);
    // The limit is below the waiter's own 20 s, so a lost wake-up fails here and is not hidden by
    // the time-out.
    ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready) << "round " << i;
    ASSERT_TRUE(waiting.get());
  }
  // Catches wake-ups that arrive but late: 300 rounds averaging 50 ms would already use up the 15
  // s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
}

TEST(SessionFlag, ExactlyOneConcurrentSetterWins) {
  shell::Runtime rt;
  for (int round = 0; round < 50; ++round) {
    auto flag = std::make_shared<async::SessionFlag>();
    std::vector<std::future<bool>> sets;
    for (int i = 0; i < 8; ++i) sets.push_back(asio::co_spawn(rt.io(), flag->set(), asio::use_future));
    int winners = 0;
    // get() also waits for each setter, which keeps the flag alive until all eight are done with
    // it.
    for (auto& f : sets) winners += f.get() ? 1 : 0;
    ASSERT_EQ(winners, 1);
  }
}

TEST(AsyncMutex, ExclusiveAcrossWaitsAndThreads) {
  shell::Runtime rt;
  async::AsyncGuarded<int> counter;
  std::atomic<int> inside{0};
  std::atomic<int> max_inside{0};
  std::vector<std::future<void>> tasks;
  for (int t = 0; t < 16; ++t) {
    tasks.push_back(asio::co_spawn(
        rt.io(),
        [&]() -> asio::awaitable<void> {
          for (int i = 0; i < 20; ++i) {
            // The lock is held until the end of the loop body, so the decrement of inside happens
            // before the next holder enters.
            auto value = co_await counter.lock();
            int now = ++inside;
            int seen = max_inside.load();
            // Raises the maximum to now. A failed exchange reloads seen, so the loop stops once
            // another task has recorded a value at least as high.
            while (now > seen && !max_inside.compare_exchange_weak(seen, now)) {
            }
            // Read before the wait and written after it: a second holder in between would have its
            // increment overwritten, and the total would fall short of 320.
            int before = *value;
            co_await sleep_for(std::chrono::milliseconds(i % 2));  // held across a wait
            *value = before + 1;
            --inside;
          }
        },
        asio::use_future));
  }
  for (auto& f : tasks) ASSERT_EQ(f.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(max_inside.load(), 1);
  // The lambda is called in place, so its coroutine refers to a temporary closure; that is valid
  // because run_on blocks until the coroutine ends, within the same full expression.
  EXPECT_EQ(run_on(rt, [&]() -> asio::awaitable<int> { co_return *co_await counter.lock(); }()), 16 * 20);
}

}  // namespace
}  // namespace pellaro
