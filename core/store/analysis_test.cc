#include <gtest/gtest.h>

#include "core/store/store.h"
#include "tests/support/store_fixture.h"

namespace quorvane::store {
namespace {

using test::insert_edge;

class Analysis : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = CausalStore::open_in_memory();
    ASSERT_TRUE(s.ok());
    store_.emplace(std::move(*s));
  }
  // An edge with its own outcome chunk; decisions with equal text share a chunk.
  std::int64_t edge(const std::string& decision, std::optional<std::string> polarity, const std::string& outcome,
                    std::optional<std::string> tag = {}, double confidence = 0.5,
                    std::optional<std::int64_t> valid_to = {}) {
    const std::string n = std::to_string(next_++);
    return insert_edge(*store_, {.from_id = "d:" + decision, .from_text = decision, .to_id = "o" + n,
                                 .to_text = outcome, .confidence = confidence, .task_tag = tag,
                                 .valid_to = valid_to, .outcome_polarity = polarity});
  }

  std::optional<CausalStore> store_;
  int next_ = 0;
};

TEST_F(Analysis, PolaritySkewPerTaskTag) {
  std::vector<std::int64_t> all_pos, mixed_ids;
  for (int i = 0; i < 5; ++i) all_pos.push_back(edge("a", "positive", "x", "all-pos"));
  for (int i = 0; i < 4; ++i) edge("b", "positive", "x", "four-one");
  edge("b", "negative", "x", "four-one");
  for (int i = 0; i < 3; ++i) mixed_ids.push_back(edge("c", "positive", "x", "even"));
  for (int i = 0; i < 3; ++i) mixed_ids.push_back(edge("c", "negative", "x", "even"));
  for (int i = 0; i < 2; ++i) mixed_ids.push_back(edge("c", "neutral", "x", "even"));
  edge("d", std::nullopt, "the bug is fixed", "words");  // signal words: positive
  edge("d", std::nullopt, "crash on start", "words");    // negative
  edge("d", "mixed", "fixed", "words");                  // counts for neither side
  edge("e", "positive", "x");                            // no tag: never listed
  edge("f", "negative", "x", "closed-only", 0.5, 7);     // closed: never listed
  edge("g", "neutral", "x", "nothing-counted");

  auto strict = store_->live_edges_by_task_tag(5, 0.9);
  ASSERT_TRUE(strict.ok()) << strict.error().what();
  ASSERT_EQ(strict->size(), 1u);
  EXPECT_EQ((*strict)[0].task_tag, "all-pos");
  EXPECT_EQ((*strict)[0].share, 1.0);
  EXPECT_TRUE((*strict)[0].positive_dominant);
  EXPECT_EQ((*strict)[0].edge_ids, all_pos);

  auto loose = store_->live_edges_by_task_tag(0, 0.0);
  ASSERT_TRUE(loose.ok());
  std::vector<std::string> tags;
  for (const auto& r : *loose) tags.push_back(r.task_tag);
  // Highest share first; equal shares in order of first appearance.
  EXPECT_EQ(tags, (std::vector<std::string>{"all-pos", "four-one", "even", "words"}));
  EXPECT_DOUBLE_EQ((*loose)[1].share, 0.8);
  EXPECT_EQ((*loose)[2].counted, 6u);
  EXPECT_EQ((*loose)[2].share, 0.5);
  EXPECT_TRUE((*loose)[2].positive_dominant);  // a tie counts as positive
  EXPECT_EQ((*loose)[2].edge_ids, mixed_ids);  // uncounted edges are listed too
  EXPECT_EQ((*loose)[3].counted, 2u);
}

TEST_F(Analysis, ConfidenceDrift) {
  EXPECT_FALSE(store_->edge_confidence_stats(5, 0.0)->has_value());  // empty database
  for (int i = 0; i < 20; ++i) edge("d" + std::to_string(i), std::nullopt, "x", {}, 0.9);
  EXPECT_FALSE(store_->edge_confidence_stats(0, 0.0)->has_value());
  EXPECT_FALSE(store_->edge_confidence_stats(20, 0.0)->has_value());  // no history
  edge("closed", std::nullopt, "x", {}, 0.0, 3);                     // closed edges do not count
  EXPECT_FALSE(store_->edge_confidence_stats(20, 0.0)->has_value());

  // 21 live edges: the 20 highest ids are recent, the first one is history.
  test::exec_sql(*store_, "UPDATE causal_edges SET confidence = 0.4 WHERE id = 1");
  edge("late", std::nullopt, "x", {}, 0.9);
  auto drift = store_->edge_confidence_stats(20, 0.5);
  ASSERT_TRUE(drift.ok());
  ASSERT_TRUE(drift->has_value());
  EXPECT_EQ((*drift)->window, 20);
  EXPECT_DOUBLE_EQ((*drift)->recent_mean, 0.9);
  EXPECT_DOUBLE_EQ((*drift)->history_mean, 0.4);
  EXPECT_DOUBLE_EQ((*drift)->delta, 0.9 - 0.4);
  EXPECT_TRUE(store_->edge_confidence_stats(20, (*drift)->delta)->has_value());  // equal to the threshold
  EXPECT_FALSE(store_->edge_confidence_stats(20, 0.51)->has_value());
}

TEST_F(Analysis, UniformRepeats) {
  std::vector<std::int64_t> three_neg;
  for (int i = 0; i < 3; ++i) three_neg.push_back(edge("retry the job", "negative", "x"));
  edge("retry the job", "neutral", "x");  // dropped, does not break the group
  for (int i = 0; i < 3; ++i) edge("Retry the job", "negative", "x");  // case matters: its own group
  edge("Retry the job", "positive", "x");                             // mixed: dropped
  for (int i = 0; i < 4; ++i) edge("ship it", std::nullopt, "tests passed");
  edge("ship it", "mixed", "x");
  edge("ship it", "negative", "x", {}, 0.5, 9);  // closed: ignored

  auto rows = store_->live_edges_with_texts(3);
  ASSERT_TRUE(rows.ok()) << rows.error().what();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].decision, "ship it");
  EXPECT_EQ((*rows)[0].count, 4u);
  EXPECT_EQ((*rows)[0].polarity, Polarity::kPositive);
  EXPECT_EQ((*rows)[1].decision, "retry the job");
  EXPECT_EQ((*rows)[1].edge_ids, three_neg);
  EXPECT_EQ((*rows)[1].polarity, Polarity::kNegative);
  EXPECT_EQ(store_->live_edges_with_texts(4)->size(), 1u);
}

TEST_F(Analysis, UnreadableRowsFailTheRead) {
  edge("a", "positive", "x", "t");
  test::exec_sql(*store_, "UPDATE chunks SET text = x'00' WHERE id = 'd:a'");  // a BLOB decision text
  EXPECT_FALSE(store_->live_edges_with_texts(0).ok());
  EXPECT_TRUE(store_->live_edges_by_task_tag(0, 0.0).ok());  // reads only the outcome text
}

}  // namespace
}  // namespace quorvane::store
