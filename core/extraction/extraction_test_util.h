// Helpers shared by the extraction tests; included by *_test.cc only.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/store/store.h"
#include "core/util/clock.h"
#include "core/util/log.h"

namespace quorvane::extraction::testing {

// Every causal edge of a fresh store, in the order written (ids 1, 2, ...).
inline std::vector<store::CausalEdge> all_edges(const store::CausalStore& store) {
  std::vector<store::CausalEdge> out;
  for (std::int64_t id = 1;; ++id) {
    auto edge = store.get_edge(id);
    EXPECT_TRUE(edge.ok()) << edge.error().chain();
    if (!edge.ok() || !edge->has_value()) return out;
    out.push_back(std::move(**edge));
  }
}

inline store::CausalStore open_store() {
  auto store = store::CausalStore::open_in_memory();
  EXPECT_TRUE(store.ok()) << store.error().chain();
  return std::move(store).value();
}

// Makes every later write to causal_edges fail.
inline void refuse_edge_writes(const store::CausalStore& store) {
  auto conn = store.conn();
  ASSERT_TRUE(conn.ok());
  auto st = (*conn)->exec(
      "CREATE TRIGGER refuse_edges BEFORE INSERT ON causal_edges BEGIN SELECT RAISE(ABORT, 'edges refused'); END");
  ASSERT_TRUE(st.ok()) << st.error().chain();
}

// Collects the warnings logged while alive.
class WarningCapture {
 public:
  WarningCapture() {
    log::set_capture([this](const log::CapturedEvent& e) {
      if (e.level == log::Level::kWarn) events_.push_back(e);
    });
  }
  ~WarningCapture() { log::set_capture(nullptr); }
  const std::vector<log::CapturedEvent>& events() const { return events_; }

 private:
  std::vector<log::CapturedEvent> events_;
};

// Fixes unix_now() while alive.
class FixedNow {
 public:
  explicit FixedNow(std::int64_t now) { set_fixed_now_for_testing(now); }
  ~FixedNow() { set_fixed_now_for_testing(0); }
};

}  // namespace quorvane::extraction::testing
