#include "speaker/continuous.h"

#include <gtest/gtest.h>

using namespace pellaro;

TEST(ContinuousRecorder, WholeSecondsRemainderAndMaximum) {
  ContinuousRecorder rec(10, 3);
  int seconds = 0;
  bool reached = false;
  for (int i = 0; i < 25; ++i) {
    auto step = rec.append(static_cast<float>(i));
    if (step.whole_second) {
      ++seconds;
      ASSERT_EQ(step.second.size(), 10u);
      EXPECT_EQ(step.second.front(), static_cast<float>(i - 9));  // the last second, raw
    }
    reached = reached || step.reached_max;
  }
  EXPECT_EQ(seconds, 2);
  EXPECT_FALSE(reached);
  EXPECT_EQ(rec.remainder().size(), 5u);
  for (int i = 0; i < 5; ++i) reached = rec.append(0).reached_max;
  EXPECT_TRUE(reached);                  // the 30th sample reaches the maximum
  EXPECT_TRUE(rec.remainder().empty());  // exactly three seconds: no remainder
  EXPECT_EQ(rec.max_samples(), 30u);
}

TEST(ContinuousRecorder, ReachesMaximumAndNeverMovesRecordedAudio) {
  ContinuousRecorder rec(8000, 2);
  bool reached = false;
  for (int i = 0; i < 16000 && !reached; ++i) reached = rec.append(0.1f).reached_max;
  EXPECT_TRUE(reached);
  EXPECT_EQ(rec.size(), 16000u);
  EXPECT_EQ(rec.samples().size(), 16000u);

  // An hour at 96 kHz: nothing reserved up front, and each second handed out stays where
  // it is (and keeps its samples) while the recording goes on, so no append ever copies.
  constexpr std::uint32_t kRate = 96000;
  ContinuousRecorder hour(kRate, 3600);
  std::vector<std::pair<const float*, float>> seconds;
  for (std::uint64_t i = 0; i < std::uint64_t{kRate} * 45 + 17; ++i) {
    auto step = hour.append(static_cast<float>(i / kRate));
    if (step.whole_second) {
      ASSERT_EQ(step.second.size(), kRate);
      seconds.emplace_back(step.second.data(), step.second.front());
    }
  }
  ASSERT_EQ(seconds.size(), 45u);
  EXPECT_EQ(hour.blocks(), 5u);  // ten seconds each
  for (std::size_t s = 0; s < seconds.size(); ++s) {
    EXPECT_EQ(*seconds[s].first, static_cast<float>(s)) << s;
    EXPECT_EQ(seconds[s].second, static_cast<float>(s)) << s;
  }
  EXPECT_EQ(hour.remainder().size(), 17u);
  auto all = hour.samples();
  ASSERT_EQ(all.size(), std::size_t{kRate} * 45 + 17);
  EXPECT_EQ(all[std::size_t{kRate} * 44], 44.0f);
  EXPECT_EQ(all.back(), 45.0f);
}
