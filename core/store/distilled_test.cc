/*
 * Tests the supersession helpers and CausalStore::apply_distilled on an in-memory store whose
 * clock stands one hour after kMay1. Lessons and events become self edges on chunks prefixed with
 * their date, causal items become decision-to-outcome edges, and an item whose text is already
 * stored is reused without any write. Supersession closes older edges that match the new item's
 * keywords, sets superseded_by and valid_to, and adds one cancellation note per closed edge. The
 * cases also cover memories spared by a shared date, truncation of long notes, and distill ids
 * that are already taken.
 */
#include "core/store/distilled.h"

#include <gtest/gtest.h>

#include "core/store/store.h"
#include "core/util/clock.h"
#include "tests/support/fixed_now.h"
#include "tests/support/store_fixture.h"

namespace quorvane::store {
namespace {

using test::insert_edge;
using test::query_one;

constexpr std::int64_t kMay1 = 1714521600;  // 2024-05-01 00:00:00 UTC

TEST(DistilledHelpers, PhrasesDatesAndOverlap) {
  // Matching is done on substrings after lower-casing: "unremovedness" contains "removed". " over
  // " needs a blank on each side, so "handed OVER to" matches while "overhead" and a bare "over"
  // do not.
  const std::pair<const char*, bool> phrases[] = {
      {"We no longer use Redis", true}, {"Removed the flag", true},   {"unremovedness", true},
      {"handed OVER to ops", true},     {"overhead is fine", false},  {"over", false},
      {"use X instead of Y", true},     {"CANCELLED the job", true},  {"keep redis", false},
  };
  for (const auto& [text, want] : phrases) EXPECT_EQ(is_supersession_phrase(text), want) << text;

  using V = std::vector<std::string>;
  // A leading "[...] " prefix is skipped and a repeated date is kept once. "[2024-05-01]" has no
  // following blank, so it is not a prefix. Impossible days and dates touching other digits are
  // dropped, letters next to a date do not matter, and a one-digit month is rejected.
  const std::pair<const char*, V> dates[] = {
      {"[2024-05-01] released on 2024-03-01 and 2024-03-01", V{"2024-03-01"}},
      {"[2024-05-01]", V{"2024-05-01"}},  // no "] ": the bracket is not a prefix
      {"  [x] due 2024-02-29, not 2023-02-29 or 2024-02-30", V{"2024-02-29"}},
      {"build 12024-01-01 and 2024-01-011", V{}},
      {"a2024-01-01b", V{"2024-01-01"}},
      {"2024-1-01", V{}},
      {"short", V{}},
  };
  for (const auto& [text, want] : dates) EXPECT_EQ(extract_memory_dates(text), want) << text;

  // {a,b,b,c} reduces to {a,b,c}; it shares b and c with {b,c}, giving 2 / min(3, 2) = 1.0. {a,b}
  // shares only b with {b,c,d}, giving 1 / min(2, 3) = 0.5.
  EXPECT_DOUBLE_EQ(string_list_overlap({"a", "b", "b", "c"}, {"b", "c"}), 1.0);
  EXPECT_DOUBLE_EQ(string_list_overlap({"a", "b"}, {"b", "c", "d"}), 0.5);
  EXPECT_EQ(string_list_overlap({}, {"b"}), 0.0);
  EXPECT_EQ(string_list_overlap({"a"}, {}), 0.0);
  EXPECT_EQ(string_slice_to_set({"b", "a", "b"}), (std::vector<std::string_view>{"b", "a"}));

  EXPECT_EQ(relation_code_name(RelationCode::kNone), "caused");
  EXPECT_EQ(relation_code_name(RelationCode::kCoOccurrence), "co_occurrence");
}

class Distilled : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = CausalStore::open_in_memory();
    ASSERT_TRUE(s.ok());
    store_.emplace(std::move(*s));
    now_.emplace(kMay1 + 3600);
  }

  // Returns a default DistilledWrite on error, so later checks fail visibly.
  DistilledWrite apply(const DistilledItem& item) {
    auto w = store_->apply_distilled(item);
    EXPECT_TRUE(w.ok()) << (w.ok() ? "" : w.error().what());
    return w.ok() ? *w : DistilledWrite{};
  }
  std::string q(const std::string& sql) { return query_one(*store_, sql); }
  std::string valid_to(std::int64_t id) {
    return q("SELECT COALESCE(valid_to, 'live') FROM causal_edges WHERE id = " + std::to_string(id));
  }
  // (from_id = to_id) reads 1 for a self edge, and '-' stands for a NULL valid_to or
  // superseded_by.
  std::string edge_fields(std::int64_t id) {
    return q("SELECT (from_id = to_id) || '|' || relation || '|' || confidence || '|' || discovered_by || '|' || "
             "event_time || '|' || COALESCE(valid_to, '-') || '|' || COALESCE(superseded_by, '-') "
             "FROM causal_edges WHERE id = " + std::to_string(id));
  }
  // Inserts an edge directly with ids old-dN and old-oN. By default its event time is 1000, long
  // before kMay1.
  std::int64_t old_edge(const std::string& n, const std::string& decision, std::int64_t event_time = 1000) {
    return insert_edge(*store_, {.from_id = "old-d" + n, .from_text = decision, .to_id = "old-o" + n,
                                 .to_text = "outcome " + n, .event_time = event_time});
  }

  std::optional<CausalStore> store_;
  std::optional<test::FixedNow> now_;
};

// The lesson id is "distill:" + the start of the day + ":" + seq. The text is trimmed and prefixed
// with the clock's date, and both created_at and event_time are the start of that day, not the
// clock time. Lessons get confidence 0.7.
TEST_F(Distilled, LessonsAndEventsAreDatedSelfEdges) {
  const std::uint64_t seq = test::seeded_chunk_seq();
  const auto lesson = apply({.text = "  pin the node version \n", .kind = MemoryKind::kLesson});
  EXPECT_EQ(lesson.chunk_id, "distill:" + std::to_string(kMay1) + ":" + std::to_string(seq));
  EXPECT_EQ(q("SELECT text || '|' || created_at || '|' || COALESCE(sparse_code, 'NULL') FROM chunks"),
            "[2024-05-01] pin the node version|" + std::to_string(kMay1) + "|NULL");
  EXPECT_EQ(edge_fields(*lesson.edge_id), "1|caused|0.7|distill|" + std::to_string(kMay1) + "|-|-");
  EXPECT_FALSE(lesson.reused);

  // A date that does not parse is copied into the prefix as written, and the event time falls back
  // to the clock reading. Events get confidence 0.6.
  const auto event = apply({.text = "release went out", .date = "last week", .kind = MemoryKind::kEvent});
  EXPECT_EQ(q("SELECT text FROM chunks WHERE id = '" + event.chunk_id + "'"), "[last week] release went out");
  EXPECT_EQ(edge_fields(*event.edge_id), "1|caused|0.6|distill|" + std::to_string(kMay1 + 3600) + "|-|-");
  EXPECT_GT(std::stoi(q("SELECT COUNT(*) FROM bm25_index WHERE chunk_id = '" + event.chunk_id + "'")), 0);

  // The same dated text again: reused, nothing written, no supersession.
  const std::int64_t victim = old_edge("1", "pin node version");
  const std::string edges = q("SELECT COUNT(*) FROM causal_edges");
  const auto again = apply({.text = "pin the node version", .supersedes = "pin node version",
                            .kind = MemoryKind::kLesson});
  EXPECT_TRUE(again.reused);
  EXPECT_EQ(again.chunk_id, lesson.chunk_id);
  EXPECT_FALSE(again.edge_id.has_value());
  EXPECT_EQ(q("SELECT COUNT(*) FROM causal_edges"), edges);
  EXPECT_EQ(valid_to(victim), "live");
}

TEST_F(Distilled, CausalItemsWriteDecisionOutcomeAndEdge) {
  const auto plain = apply({.text = "the cache warmed up", .date = "2024-03-01", .kind = MemoryKind::kCausal});
  // 2024-03-01 lies 31 + 30 = 61 days before kMay1, which gives the day used in the ids.
  const std::string day = std::to_string(kMay1 - 61 * 86400);
  EXPECT_EQ(plain.chunk_id.rfind("distill:o" + day + ":", 0), 0u);
  // With no decision the decision chunk reads "unknown action", and RelationCode::kNone is stored
  // as "caused".
  EXPECT_EQ(q("SELECT cf.text || '|' || ct.text || '|' || ce.relation || '|' || ce.confidence "
              "FROM causal_edges ce JOIN chunks cf ON cf.id = ce.from_id JOIN chunks ct ON ct.id = ce.to_id"),
            "unknown action|[2024-03-01] the cache warmed up|caused|0.7");
  EXPECT_EQ(q("SELECT from_id FROM causal_edges").rfind("distill:d" + day + ":", 0), 0u);

  const auto enabled = apply({.text = "deploys got faster", .decision = "add a build cache",
                              .kind = MemoryKind::kCausal, .relation = RelationCode::kEnabled});
  EXPECT_EQ(q("SELECT relation FROM causal_edges WHERE id = " + std::to_string(*enabled.edge_id)), "enabled");

  // A stored line is not written again, even under a new decision.
  const auto same_line = apply({.text = "deploys got faster", .decision = "something else entirely",
                                .kind = MemoryKind::kCausal});
  EXPECT_TRUE(same_line.reused);
  EXPECT_EQ(same_line.chunk_id, enabled.chunk_id);
  EXPECT_EQ(q("SELECT COUNT(*) FROM chunks WHERE text = 'something else entirely'"), "0");
}

// Here the new text carries the phrase "no longer" and no supersedes field. redis and memcached
// are closed, in the order found, with valid_to set to the clock and superseded_by set to the new
// edge. fast, history and later stay live; later's event time lies a day after kMay1.
TEST_F(Distilled, ALessonSupersedesTheMemoriesItRetires) {
  const auto redis = old_edge("1", "use redis for the cache");
  const auto memcached = old_edge("2", "use memcached for cache");
  const auto fast = old_edge("3", "redis is fast");
  const auto history = old_edge("4", "use redis cache instead of files");
  const auto later = old_edge("5", "use redis for the cache", kMay1 + 86400);
  const auto w = apply({.text = "We no longer use Redis for the cache", .kind = MemoryKind::kLesson});
  ASSERT_TRUE(w.edge_id.has_value());
  EXPECT_EQ(w.superseded, (std::vector<std::int64_t>{redis, memcached}));
  EXPECT_EQ(q("SELECT valid_to || '|' || superseded_by FROM causal_edges WHERE id = " + std::to_string(redis)),
            std::to_string(kMay1 + 3600) + "|" + std::to_string(*w.edge_id));
  for (auto live : {fast, history, later}) EXPECT_EQ(valid_to(live), "live");
  // One cancellation note per closed edge, a 0.6 self edge.
  EXPECT_EQ(q("SELECT group_concat(text, ' / ') FROM chunks WHERE text LIKE '%Cancelled/superseded%'"),
            "[2024-05-01] Cancelled/superseded: use redis for the cache / "
            "[2024-05-01] Cancelled/superseded: use memcached for cache");
  // The lesson itself has confidence 0.7, so the two 0.6 self edges are exactly the two
  // cancellation notes.
  EXPECT_EQ(q("SELECT COUNT(*) FROM causal_edges WHERE confidence = 0.6 AND from_id = to_id"), "2");
}

TEST_F(Distilled, SupersessionNeedsTwoKeywordsAndSparesSameDayMemories) {
  const auto a = old_edge("1", "deploy with redis 7 cluster");
  const auto b = old_edge("2", "redis cluster rollout on 2024-03-01");
  const auto c = old_edge("3", "redis cluster rollout on 2024-02-01");
  // A single keyword, "redis" with a year, and a blank string all close nothing, even though each
  // old text contains "redis".
  for (const char* kw : {"redis", "redis 2024", "  "}) {
    const auto w = apply({.text = std::string("note about ") + kw, .supersedes = kw, .kind = MemoryKind::kLesson});
    EXPECT_TRUE(w.superseded.empty()) << kw;
  }
  // Mentions 2024-03-01: the memory of that day stays, the others go.
  const auto w = apply({.text = "moved to valkey on 2024-03-01", .supersedes = "redis cluster",
                        .kind = MemoryKind::kLesson});
  // b's text contains the same date as the new item, so b is spared, while a and c are closed.
  EXPECT_EQ(w.superseded, (std::vector<std::int64_t>{a, c}));
  EXPECT_EQ(valid_to(b), "live");
  // Without dates in the new item, b goes too. A cancellation note keeps the
  // first 200 characters of the old text, with no mark.
  const std::string long_text = "redis cluster " + std::string(300, 'x');
  const auto old = old_edge("9", long_text);
  const auto w2 = apply({.text = "gone", .supersedes = "redis cluster", .kind = MemoryKind::kLesson});
  EXPECT_EQ(w2.superseded, (std::vector<std::int64_t>{b, old}));
  // The stored note is the dated prefix plus the first 200 characters of the old text, so its
  // length is the prefix length plus 200.
  EXPECT_EQ(q("SELECT length(text) FROM chunks WHERE text LIKE '%Cancelled/superseded: redis cluster x%'"),
            std::to_string(std::string("[2024-05-01] Cancelled/superseded: ").size() + 200));
}

// The decision equals the supersedes keywords, so the older edge is closed while the item's own
// new edge stays live.
TEST_F(Distilled, ACausalItemNeverSupersedesItsOwnEdge) {
  const auto older = old_edge("1", "switch to postgres");
  const auto w = apply({.text = "queries got faster", .supersedes = "switch to postgres",
                        .decision = "switch to postgres", .kind = MemoryKind::kCausal});
  EXPECT_EQ(w.superseded, (std::vector<std::int64_t>{older}));
  EXPECT_EQ(valid_to(*w.edge_id), "live");
  // The same item again is reused.
  EXPECT_TRUE(apply({.text = "queries got faster", .decision = "switch to postgres", .kind = MemoryKind::kCausal})
                  .reused);
}

TEST_F(Distilled, TakenDistilledIdsDoNotFailTheWrite) {
  const std::uint64_t next = test::seeded_chunk_seq();
  // Twenty ids in a row, starting from the next sequence number for kMay1, are taken by rows
  // inserted directly. The write must move past them to next + 20 instead of failing.
  for (std::uint64_t s = next; s < next + 20; ++s) {
    test::exec_sql(*store_, "INSERT INTO chunks (id, text, created_at) VALUES ('distill:" + std::to_string(kMay1) +
                                   ":" + std::to_string(s) + "', 'old', 1)");
  }
  const auto w = apply({.text = "a lesson after a restart", .kind = MemoryKind::kLesson});
  EXPECT_EQ(w.chunk_id, "distill:" + std::to_string(kMay1) + ":" + std::to_string(next + 20));
}

}  // namespace
}  // namespace quorvane::store
