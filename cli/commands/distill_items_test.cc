/*
 * Tests distill_session_items on an in-memory store: which older facts a supersedes phrase
 * retires, that a one-token phrase retires none, and how episodes are counted with and without
 * episodes_already_stored.
 */
#include "cli/commands/distill_items.h"

#include <gtest/gtest.h>

#include <vector>

#include <algorithm>
#include <optional>

namespace quorvane::cli {
namespace {

store::DistilledItem pref(std::string text, std::optional<std::string> supersedes = std::nullopt) {
  store::DistilledItem item;
  item.kind = store::MemoryKind::kPreference;
  item.text = std::move(text);
  item.supersedes = std::move(supersedes);
  return item;
}

class DistillItemsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = store::CausalStore::open_in_memory();
    ASSERT_TRUE(s.ok());
    store_ = std::move(s).value();
  }
  // Values of the user's live facts under key, sorted so comparisons ignore order; reads at most
  // 100 facts.
  std::vector<std::string> live(std::string_view key) {
    auto facts = store_->latest_facts(std::string("user"), 100);
    std::vector<std::string> out;
    for (const auto& f : *facts) {
      if (f.key == key) out.push_back(f.value);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  std::optional<store::CausalStore> store_;
};

// Of three facts mentioning coffee drinks, only the plain preference is expected to be retired.
// The one that records a change stays live, and the fact under the other key is never a candidate.
TEST_F(DistillItemsTest, RetiresOnlySameKeyFactsThatShareTheSupersededTokens) {
  ASSERT_TRUE(store_->upsert_fact("preference", "User likes coffee drinks", "user", "t", 0.8).ok());
  ASSERT_TRUE(store_->upsert_fact("preference", "User no longer likes coffee drinks at night", "user", "t", 0.8).ok());
  ASSERT_TRUE(store_->upsert_fact("fact", "Office serves coffee drinks", "user", "t", 0.8).ok());

  const std::vector<store::DistilledItem> items = {pref("User likes tea", "likes coffee drinks")};
  const DistillCounts c = distill_session_items(*store_, items, nullptr);
  EXPECT_EQ(c.facts, 1u);
  EXPECT_EQ(c.episodes, 0u);
  EXPECT_EQ(c.retired, 1u);
  EXPECT_EQ(live("preference"),
            (std::vector<std::string>{"User likes tea", "User no longer likes coffee drinks at night"}));
  EXPECT_EQ(live("fact"), std::vector<std::string>{"Office serves coffee drinks"});
}

TEST_F(DistillItemsTest, SingleTokenSupersedesRetiresNothingAndEpisodesAreCounted) {
  ASSERT_TRUE(store_->upsert_fact("preference", "coffee", "user", "t", 0.8).ok());
  store::DistilledItem lesson;
  lesson.kind = store::MemoryKind::kLesson;
  lesson.text = "Check the cache first";
  lesson.date = "2025-03-01";
  // The lesson is recorded as an episode, and "coffee" as a supersedes phrase has too few tokens
  // to retire anything.
  const std::vector<store::DistilledItem> items = {pref("tea", "coffee"), lesson};
  DistillCounts c = distill_session_items(*store_, items, nullptr);
  EXPECT_EQ(c.retired, 0u);
  EXPECT_EQ(c.episodes, 1u);
  EXPECT_EQ(live("preference"), (std::vector<std::string>{"coffee", "tea"}));
  // Already stored by an earlier step: counted, not written again.
  c = distill_session_items(*store_, items, nullptr, true);
  EXPECT_EQ(c.episodes, 1u);
  // The rerun wrote no second edge for the lesson, so one edge remains.
  EXPECT_EQ(*store_->count_edges(), 1);
}

}  // namespace
}  // namespace quorvane::cli
