/*
 * Tests Error::wrap chaining and QV_ASSIGN propagation through a helper that halves even numbers
 * and fails on odd ones.
 */
#include "core/util/error.h"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

Result<int> half(int x) {
  if (x % 2) return Error("odd: " + std::to_string(x));
  return x / 2;
}

Result<int> quarter(int x) {
  QV_ASSIGN(int h, half(x));
  QV_ASSIGN(int q, half(h));
  return q;
}

TEST(Error, ChainJoinsCausesOnOneLine) {
  Error inner("disk full");
  Error mid = Error::wrap("write config.json", inner);
  Error outer = Error::wrap("setconfig failed", mid);
  EXPECT_EQ(outer.what(), "setconfig failed");
  EXPECT_EQ(outer.chain(), "setconfig failed: write config.json: disk full");
}

TEST(Error, AssignPropagatesTheFirstError) {
  EXPECT_EQ(*quarter(8), 2);
  // 6 halves to 3, and halving 3 fails, so the second QV_ASSIGN returns "odd: 3" from quarter.
  auto r = quarter(6);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().what(), "odd: 3");
}

}  // namespace
}  // namespace quorvane
