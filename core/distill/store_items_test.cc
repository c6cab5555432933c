#include "core/distill/store_items.h"

#include <gtest/gtest.h>

#include "core/distill/test_session_logs.h"
#include "tests/support/store_fixture.h"

namespace quorvane::distill {
namespace {

using testing::add_turn;

store::CausalStore open_store() {
  auto s = store::CausalStore::open_in_memory();
  EXPECT_TRUE(s.ok());
  return std::move(s).value();
}

TEST(UtcDateOf, FloorsToTheUtcDay) {
  struct {
    std::int64_t secs;
    std::optional<std::string> want;
  } cases[] = {
      {0, "1970-01-01"},
      {1'700'000'000, "2023-11-14"},
      {-1, "1969-12-31"},
      {-86'400, "1969-12-31"},
      {-86'401, "1969-12-30"},
      {-62'167'219'200, "0000-01-01"},
      {-62'167'219'201, "-0001-12-31"},
      {253'402'300'800, "+10000-01-01"},
      {1'000'000'000'000'000, std::nullopt},
      {-1'000'000'000'000'000, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(utc_date_of(c.secs), c.want) << c.secs;
}

TEST(LoadSessionDate, TakesTheEarliestTurnOrTheFallback) {
  auto store = open_store();
  add_turn(store, {.session_id = 7, .turn_index = 0, .text = "later", .event_time = 1'700'050'000});
  add_turn(store, {.session_id = 7, .turn_index = 1, .text = "earlier", .event_time = 1'700'000'000});
  add_turn(store, {.session_id = 8, .turn_index = 0, .text = "far future", .event_time = 1'000'000'000'000'000});
  EXPECT_EQ(load_session_date(store, 7, "2000-01-01"), "2023-11-14");
  EXPECT_EQ(load_session_date(store, 99, " any fallback "), " any fallback ");
  EXPECT_EQ(load_session_date(store, 8, "fallback"), "fallback");

  // A value the store cannot read as a time gives the fallback too.
  quorvane::testing::exec_sql(store,
                              "INSERT INTO session_logs (id, session_id, turn_index, speaker, text, event_time) "
                              "VALUES ('bad', 9, 0, 'user', 'x', 'not a time')");
  EXPECT_EQ(load_session_date(store, 9, "fallback"), "fallback");
}

}  // namespace
}  // namespace quorvane::distill
