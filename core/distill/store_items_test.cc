/*
 * Tests store_distilled_items and load_session_date on in-memory stores, reading the results back
 * with SQL.
 */
#include "core/distill/store_items.h"

#include <gtest/gtest.h>

#include "tests/support/store_fixture.h"

namespace quorvane::distill {
namespace {

using store::DistilledItem;
using store::MemoryKind;
using store::RelationCode;
using test::add_turn;
using test::exec_sql;
using test::query_one;

store::CausalStore open_items_store() {
  auto s = store::CausalStore::open_in_memory();
  EXPECT_TRUE(s.ok());
  return std::move(s).value();
}

// Joins every row of a query whose column is named r with " | ", giving "" when there are none.
std::string rows(const store::CausalStore& store, const std::string& sql) {
  return query_one(store, "SELECT COALESCE(group_concat(r, ' | '), '') FROM (" + sql + ")");
}

// An item without a kind is stored as a fact. A lesson becomes a dated chunk with an edge to
// itself, "caused" at 0.7. An event does the same at 0.6. A causal item runs from an undated
// decision chunk to the dated outcome, and uses "unknown action" when it has no decision. All
// chunk ids begin with "distill:".
TEST(StoreDistilledItems, WritesEachKindToItsLayer) {
  auto store = open_items_store();
  const std::vector<DistilledItem> items = {
      {.text = "Works at Northbeam", .date = "2025-03-01"},
      {.text = "Prefers tabs", .kind = MemoryKind::kPreference},
      {.text = "Always run tests", .date = "2025-03-01", .kind = MemoryKind::kLesson},
      {.text = "Adopted a cat", .date = "2025-03-02", .kind = MemoryKind::kEvent},
      {.text = "Timeouts stopped",
       .date = "2025-03-03",
       .decision = "added retries",
       .kind = MemoryKind::kCausal,
       .relation = RelationCode::kPrevented},
      {.text = "Crash in production", .date = "2025-03-04", .kind = MemoryKind::kCausal},
  };
  auto count = store_distilled_items(store, items);
  ASSERT_TRUE(count.ok()) << count.error().chain();
  EXPECT_EQ(*count, 6u);

  EXPECT_EQ(rows(store, "SELECT key || '=' || value || ' ' || scope || ' ' || source || ' ' || confidence AS r "
                        "FROM agent_facts ORDER BY id"),
            "fact=Works at Northbeam user distill 0.8 | preference=Prefers tabs user distill 0.8");
  EXPECT_EQ(rows(store, "SELECT cf.text || ' -' || ce.relation || ' ' || ce.confidence || ' ' || ce.discovered_by "
                        "|| '-> ' || ct.text AS r FROM causal_edges ce JOIN chunks cf ON cf.id = ce.from_id "
                        "JOIN chunks ct ON ct.id = ce.to_id ORDER BY ce.id"),
            "[2025-03-01] Always run tests -caused 0.7 distill-> [2025-03-01] Always run tests | "
            "[2025-03-02] Adopted a cat -caused 0.6 distill-> [2025-03-02] Adopted a cat | "
            "added retries -prevented 0.7 distill-> [2025-03-03] Timeouts stopped | "
            "unknown action -caused 0.7 distill-> [2025-03-04] Crash in production");
  EXPECT_EQ(query_one(store, "SELECT COUNT(*) FROM chunks WHERE id NOT LIKE 'distill:%'"), "0");
}

// An empty span returns 0 and writes nothing. The duplicate fact is stored once but counted twice.
// Storing the lesson again returns 1 without adding a chunk or an edge.
TEST(StoreDistilledItems, CountsItemsTheStoreAlreadyHolds) {
  auto store = open_items_store();
  auto none = store_distilled_items(store, {});
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, 0u);
  EXPECT_EQ(query_one(store, "SELECT COUNT(*) FROM chunks"), "0");

  const std::vector<DistilledItem> items = {
      {.text = "Uses Neovim"},
      {.text = "Uses Neovim"},
      {.text = "Ship on Fridays is risky", .date = "2025-03-01", .kind = MemoryKind::kLesson},
  };
  auto first = store_distilled_items(store, items);
  ASSERT_TRUE(first.ok()) << first.error().chain();
  EXPECT_EQ(*first, 3u);
  auto again = store_distilled_items(store, std::span(items).subspan(2));
  ASSERT_TRUE(again.ok()) << again.error().chain();
  EXPECT_EQ(*again, 1u);
  EXPECT_EQ(query_one(store, "SELECT COUNT(*) FROM agent_facts"), "1");
  EXPECT_EQ(query_one(store, "SELECT COUNT(*) FROM chunks"), "1");
  EXPECT_EQ(query_one(store, "SELECT COUNT(*) FROM causal_edges"), "1");
}

TEST(StoreDistilledItems, StopsAtTheFirstErrorAndKeepsWhatCameBefore) {
  auto store = open_items_store();
  // The trigger aborts only the insert of the "boom" fact. "one" and the chunk "two" stay, and
  // "four" and "five" are never written.
  exec_sql(store,
           "CREATE TRIGGER refuse_boom BEFORE INSERT ON agent_facts WHEN NEW.value = 'boom' "
           "BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
  const std::vector<DistilledItem> items = {
      {.text = "one"},
      {.text = "two", .date = "2025-03-01", .kind = MemoryKind::kLesson},
      {.text = "boom"},
      {.text = "four"},
      {.text = "five", .date = "2025-03-01", .kind = MemoryKind::kEvent},
  };
  auto count = store_distilled_items(store, items);
  ASSERT_FALSE(count.ok());
  EXPECT_NE(count.error().chain().find("refused by test"), std::string::npos) << count.error().chain();
  EXPECT_EQ(rows(store, "SELECT value AS r FROM agent_facts"), "one");
  EXPECT_EQ(rows(store, "SELECT text AS r FROM chunks"), "[2025-03-01] two");
}

TEST(LoadSessionDate, TakesTheEarliestTurnOrTheFallback) {
  auto store = open_items_store();
  // The earliest time sits on turn 1: 1'700'000'000 is 2023-11-14 in UTC, while turn 0's later
  // time is ignored.
  add_turn(store, {.session_id = 7, .turn_index = 0, .text = "later", .event_time = 1'700'050'000});
  add_turn(store, {.session_id = 7, .turn_index = 1, .text = "earlier", .event_time = 1'700'000'000});
  add_turn(store, {.session_id = 8, .turn_index = 0, .text = "far future", .event_time = 1'000'000'000'000'000});
  EXPECT_EQ(load_session_date(store, 7, "2000-01-01"), "2023-11-14");
  // With no turns, the fallback comes back byte for byte, spaces included. Session 8's time is out
  // of utc_date's range.
  EXPECT_EQ(load_session_date(store, 99, " any fallback "), " any fallback ");
  EXPECT_EQ(load_session_date(store, 8, "fallback"), "fallback");

  // A value the store cannot read as a time gives the fallback too.
  quorvane::test::exec_sql(store,
                              "INSERT INTO session_logs (id, session_id, turn_index, speaker, text, event_time) "
                              "VALUES ('bad', 9, 0, 'user', 'x', 'not a time')");
  EXPECT_EQ(load_session_date(store, 9, "fallback"), "fallback");
}

}  // namespace
}  // namespace quorvane::distill
