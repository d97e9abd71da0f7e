// Scratch: a deliberate use after free, to show the gate failing.
#include <gtest/gtest.h>

TEST(GateScratch, UseAfterFree) {
  auto* value = new int(7);
  delete value;
  volatile int read = *value;
  EXPECT_EQ(read, read);
}
