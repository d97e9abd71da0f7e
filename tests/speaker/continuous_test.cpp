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

TEST(ContinuousRecorder, ReachesMaximumAndGrowsInBlocks) {
  ContinuousRecorder rec(8000, 2);
  bool reached = false;
  for (int i = 0; i < 16000 && !reached; ++i) reached = rec.append(0.1f).reached_max;
  EXPECT_TRUE(reached);
  EXPECT_EQ(rec.samples().size(), 16000u);
  // An hour at 96 kHz does not reserve the hour up front.
  ContinuousRecorder hour(96000, 3600);
  EXPECT_LE(hour.samples().capacity(), 96000u * 10);
}
