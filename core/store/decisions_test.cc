/*
 * Tests CausalStore::record_decision_full on a fresh in-memory store whose clock is held at 5000,
 * checking the rows it leaves in chunks, causal_edges, decision_forks and bm25_index. Each test
 * records through the fixture's record helper, which turns an error result into a test failure,
 * and then reads single values back with SQL through q and edge_col. The cases cover reuse of
 * chunks for repeated texts, closing of earlier failures when a success arrives, refusal of a bad
 * relation or polarity before anything is written, same-context forks limited to ten partners,
 * filtering of influence lists, and ids that collide.
 */
#include <gtest/gtest.h>

#include "core/store/store.h"
#include "core/util/clock.h"
#include "tests/support/fixed_now.h"
#include "tests/support/store_fixture.h"

namespace quorvane::store {
namespace {

using test::query_one;

class Decisions : public ::testing::Test {
 protected:
  // The clock is fixed at 5000, which is why discovered_at and valid_to read "5000" below while
  // event_time keeps whatever the input gave.
  void SetUp() override {
    auto s = CausalStore::open_in_memory();
    ASSERT_TRUE(s.ok());
    store_.emplace(std::move(*s));
    now_.emplace(5000);
  }

  // On failure this returns a default RecordedDecision (empty id, edge 0), so later checks in the
  // same test fail visibly instead of reading unset data.
  RecordedDecision record(DecisionInput in) {
    auto r = store_->record_decision_full(in);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().what());
    return r.ok() ? *r : RecordedDecision{};
  }
  std::string q(const std::string& sql) { return query_one(*store_, sql); }
  // COALESCE turns a SQL NULL into the text 'NULL', so an absent value and an empty string can be
  // told apart in comparisons; col is spliced directly into the SQL.
  std::string edge_col(std::int64_t id, const std::string& col) {
    return q("SELECT COALESCE(" + col + ", 'NULL') FROM causal_edges WHERE id = " + std::to_string(id));
  }

  std::optional<CausalStore> store_;
  std::optional<test::FixedNow> now_;
};

TEST_F(Decisions, FirstRecordingWritesTwoChunksAndOneEdge) {
  // seq is the number the next new chunk will get. The decision chunk takes "d" + event time + seq
  // and the outcome takes "o" + event time + seq+1, so with seq 42 and event time 170 the ids are
  // d17042 and o17043.
  const std::uint64_t seq = test::seeded_chunk_seq();
  const auto r = record({.decision = "use redis for sessions", .outcome = "latency dropped",
                         .confidence = 0.8, .task_tag = "cache", .discovered_by = "temporal", .event_time = 170});
  EXPECT_EQ(r.decision_id, "d170" + std::to_string(seq));
  EXPECT_EQ(q("SELECT COUNT(*) FROM chunks"), "2");
  EXPECT_EQ(q("SELECT to_id FROM causal_edges"), "o170" + std::to_string(seq + 1));
  // Confidence 0.8 is stored as given because it lies inside [0, 1]. discovered_at is the clock
  // reading, not the event time.
  EXPECT_EQ(q("SELECT relation || '/' || confidence || '/' || discovered_by || '/' || event_time || '/' || "
              "discovered_at || '/' || task_tag FROM causal_edges"),
            "caused/0.8/temporal/170/5000/cache");
  // Without a polarity, context or influence list these columns stay NULL, and a NULL valid_to
  // means the edge is live.
  for (const char* col : {"outcome_polarity", "context_fingerprint", "context_text", "influenced_by", "valid_to"}) {
    EXPECT_EQ(edge_col(r.edge_id, col), "NULL") << col;
  }
  EXPECT_EQ(q("SELECT COUNT(*) FROM decision_forks"), "0");
  EXPECT_GT(std::stoi(q("SELECT COUNT(*) FROM bm25_index")), 0);

  // Texts that exist already: no new chunk, the edge points at the old ones.
  const auto again = record({.decision = "use redis for sessions", .outcome = "latency dropped", .event_time = 999});
  // The old ids come back even though the event time is now 999, so the ids keep the time of the
  // first recording.
  EXPECT_EQ(again.decision_id, r.decision_id);
  EXPECT_EQ(q("SELECT COUNT(*) FROM chunks"), "2");
  EXPECT_EQ(edge_col(again.edge_id, "to_id"), "o170" + std::to_string(seq + 1));
}

// An older edge of the same decision is closed (valid_to set to the clock) only when the new
// outcome counts as positive and the old one counts as negative. An explicit polarity decides the
// matter; without one, outcome words decide. In these cases "build failed" counts as a failure,
// "unsuccessful attempt" does not, and an old "mixed" edge stays live. Closing never fills
// superseded_by.
TEST_F(Decisions, ASuccessClosesEarlierFailuresOfTheSameDecision) {
  struct Case {
    const char* name;
    std::optional<std::string_view> old_polarity;
    std::string_view old_outcome;
    std::optional<std::string_view> new_polarity;
    std::string_view new_outcome;
    bool closed;
  };
  const Case cases[] = {
      {"explicit negative", "negative", "went fine", "positive", "whatever", true},
      {"mixed stays", "mixed", "build failed", "positive", "whatever", false},
      {"NULL and failure words", std::nullopt, "build failed", std::nullopt, "tests passed", true},
      {"NULL and neutral words", std::nullopt, "unsuccessful attempt", std::nullopt, "tests passed", false},
      {"new outcome negative", "negative", "crash", "negative", "crash again", false},
      {"new outcome neutral", "negative", "crash", std::nullopt, "nothing to say", false},
      {"new mixed is not positive", "negative", "crash", "mixed", "fixed", false},
  };
  // Each case gets its own decision text, so edges from one case cannot close or pair with edges
  // from another.
  int n = 0;
  for (const auto& c : cases) {
    const std::string decision = "decision " + std::to_string(n++);
    const auto old = record({.decision = decision, .outcome = c.old_outcome, .event_time = 10,
                             .outcome_polarity = c.old_polarity});
    const auto fresh = record({.decision = decision, .outcome = c.new_outcome, .event_time = 20,
                               .outcome_polarity = c.new_polarity});
    EXPECT_EQ(fresh.decision_id, old.decision_id) << c.name;
    EXPECT_EQ(edge_col(old.edge_id, "valid_to"), c.closed ? "5000" : "NULL") << c.name;
    EXPECT_EQ(edge_col(old.edge_id, "superseded_by"), "NULL") << c.name;
    EXPECT_EQ(edge_col(fresh.edge_id, "valid_to"), "NULL") << c.name;
  }
}

// A refused edge must not retire the lessons it would have replaced.
TEST_F(Decisions, InvalidRelationOrPolarityWritesNothing) {
  // old is a failure that a successful recording would normally close. Each refused call below
  // must leave it live and leave both counts unchanged, which shows validation happens before any
  // write.
  const auto old = record({.decision = "rebuild the index", .outcome = "build failed", .event_time = 10});
  const std::string chunks = q("SELECT COUNT(*) FROM chunks");
  struct Case {
    std::string_view relation;
    std::optional<std::string_view> polarity;
    std::string_view want;
  };
  // Both checks are case-sensitive. With "causes" the polarity is valid but the relation error is
  // reported, so the relation is checked first.
  const Case cases[] = {
      {"Caused", std::nullopt, "invalid relation \"Caused\""},
      {"causes", "positive", "invalid relation \"causes\""},
      {"caused", "Positive", "invalid outcome polarity \"Positive\""},
  };
  for (const auto& c : cases) {
    auto r = store_->record_decision_full({.decision = "rebuild the index", .outcome = "tests passed",
                                           .relation = c.relation, .event_time = 20, .outcome_polarity = c.polarity});
    ASSERT_FALSE(r.ok());
    // rfind(want, 0) == 0 checks that the message starts with want, so text after the quoted value
    // may vary.
    EXPECT_EQ(r.error().what().rfind(c.want, 0), 0u) << r.error().what();
    EXPECT_EQ(edge_col(old.edge_id, "valid_to"), "NULL");
    EXPECT_EQ(q("SELECT COUNT(*) FROM chunks"), chunks);
    EXPECT_EQ(q("SELECT COUNT(*) FROM causal_edges"), "1");
  }
}

TEST_F(Decisions, SameContextDecisionsBecomeForks) {
  // The padding and capitals show normalisation: the tag "Ops" and this context become "ops" and
  // "deploy to staging", joined by the 0x1F separator.
  const std::string_view ctx = "  Deploy   to STAGING ";
  const auto a = record({.decision = "blue green deploy", .outcome = "ok", .task_tag = "Ops", .event_time = 1,
                         .context = ctx});
  // The literal is split in two so that the hex escape \x1f does not absorb the following 'd' as
  // another hex digit.
  EXPECT_EQ(edge_col(a.edge_id, "context_fingerprint"), "ops\x1f" "deploy to staging");
  EXPECT_EQ(edge_col(a.edge_id, "context_text"), std::string(ctx));
  const auto b = record({.decision = "canary deploy", .outcome = "ok", .task_tag = "ops", .event_time = 2,
                         .context = "deploy to staging"});
  // The earlier edge is stored as edge_id_a and the newer one as edge_id_b, and the fork is dated
  // by the clock.
  EXPECT_EQ(q("SELECT edge_id_a || ',' || edge_id_b || ',' || discovered_at FROM decision_forks"),
            std::to_string(a.edge_id) + "," + std::to_string(b.edge_id) + ",5000");
  // A third recording of one text pairs with the other text's edges only.
  const auto a2 = record({.decision = "blue green deploy", .outcome = "slow", .task_tag = "ops", .event_time = 3,
                          .context = "Deploy to staging"});
  EXPECT_EQ(q("SELECT group_concat(edge_id_a || '-' || edge_id_b, ' ') FROM decision_forks"),
            std::to_string(a.edge_id) + "-" + std::to_string(b.edge_id) + " " + std::to_string(b.edge_id) + "-" +
                std::to_string(a2.edge_id));
  // Another tag, or no context: another fingerprint, no fork.
  record({.decision = "rolling deploy", .outcome = "ok", .event_time = 4, .context = "deploy to staging"});
  // With no context there is no fingerprint, and with no tag the fingerprint differs, so neither
  // recording adds a fork and the count stays at 2.
  record({.decision = "rolling deploy 2", .outcome = "ok", .task_tag = "ops", .event_time = 4});
  EXPECT_EQ(q("SELECT COUNT(*) FROM decision_forks"), "2");
}

// Eleven same-context edges, each recorded at its own clock reading, come before a twelfth. The
// twelfth must pair with ten of them and leave out the oldest, edges[0].
TEST_F(Decisions, OnlyTheTenNewestSameContextEdgesArePaired) {
  std::vector<std::int64_t> edges;
  for (int i = 0; i < 11; ++i) {
    now_->set(100 + i);
    edges.push_back(record({.decision = "option " + std::to_string(i), .outcome = "x", .event_time = i,
                            .context = "same"})
                        .edge_id);
  }
  // The first eleven already paired among themselves, so the count taken here is subtracted to
  // isolate the forks added by the last recording.
  const std::string before = q("SELECT COUNT(*) FROM decision_forks");
  now_->set(200);
  const auto last = record({.decision = "the last option", .outcome = "x", .event_time = 20, .context = "same"});
  EXPECT_EQ(std::stoi(q("SELECT COUNT(*) FROM decision_forks")) - std::stoi(before), 10);
  EXPECT_EQ(q("SELECT COUNT(*) FROM decision_forks WHERE edge_id_b = " + std::to_string(last.edge_id) +
              " AND edge_id_a = " + std::to_string(edges[0])),
            "0");  // the oldest one is left out
}

TEST_F(Decisions, InfluenceListsKeepExistingIdsOnceInOrder) {
  std::vector<std::int64_t> ids;
  // In a fresh store the seven edges get ids 1 to 7. The assertion pins this, so the literal ids
  // 5, 7 and 1 below name existing edges, while 998 and 999 name none.
  for (int i = 0; i < 7; ++i) ids.push_back(record({.decision = "d" + std::to_string(i), .outcome = "o"}).edge_id);
  ASSERT_EQ(ids[4], 5);
  struct Case {
    std::vector<std::int64_t> given;
    std::string stored;
  };
  // Three hundred thousand unknown ids followed by 7 and 5: the lookup must still keep both known
  // ids, in the given order, when the list exceeds what one statement can bind.
  std::vector<std::int64_t> long_list(300'000, 999);  // more than one statement can bind
  long_list.push_back(7);
  long_list.push_back(5);
  // Unknown ids and repeats are dropped and first-seen order is kept, so {5, 999, 5, 7} is stored
  // as "[5,7]". A list that ends up empty is stored as NULL.
  const Case cases[] = {
      {{5, 999, 5, 7}, "[5,7]"},
      {{}, "NULL"},
      {{998, 999}, "NULL"},
      {{7, 1}, "[7,1]"},
      {long_list, "[7,5]"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const auto r = record({.decision = "influenced " + std::to_string(n++), .outcome = "o",
                           .influenced_by = std::span<const std::int64_t>(c.given)});
    EXPECT_EQ(edge_col(r.edge_id, "influenced_by"), c.stored);
  }
  // get_edge decodes the stored text back into the same ids.
  auto edge = store_->get_edge(record({.decision = "x", .outcome = "y",
                                        .influenced_by = std::span<const std::int64_t>(cases[0].given)})
                                   .edge_id);
  EXPECT_EQ((*edge)->influenced_by, (std::vector<std::int64_t>{5, 7}));
  // No list at all is not an empty list, but both store NULL.
  EXPECT_EQ(edge_col(record({.decision = "none", .outcome = "o"}).edge_id, "influenced_by"), "NULL");
}

TEST_F(Decisions, IdsThatSpellAlikeAreResolved) {
  // Time 17 with number N+100 spells what time 171 with number 00..: make the
  // next ids of time 17 already taken by a chunk of another time.
  const std::uint64_t seq = test::seeded_chunk_seq();
  // The first id record would pick for time 17 is taken by a chunk from time 171. The recording
  // must then choose another id, link its edge to that id and store its own text there.
  test::exec_sql(*store_, "INSERT INTO chunks (id, text, created_at) VALUES ('d17" + std::to_string(seq) +
                                 "', 'taken', 171)");
  const auto r = record({.decision = "a decision at seventeen", .outcome = "an outcome", .event_time = 17});
  EXPECT_NE(r.decision_id, "d17" + std::to_string(seq));
  EXPECT_EQ(edge_col(r.edge_id, "from_id"), r.decision_id);
  EXPECT_EQ(q("SELECT text FROM chunks WHERE id = '" + r.decision_id + "'"), "a decision at seventeen");
}

}  // namespace
}  // namespace quorvane::store
