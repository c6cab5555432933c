/*
 * Checks TopK's ranking rules and StoredCosine's handling of what a column holds, mostly through
 * tables of cases. The TopK tests push streams of named scores and compare the taken order,
 * covering ties, NaN scores and k of zero, then step through admits and bar as the worst kept item
 * changes. The StoredCosine test binds four columns of one in-memory statement and scores each
 * against the same query.
 */
#include "core/store/index/vector_scan.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "core/store/store.h"

namespace quorvane::store {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::vector<std::string> names(std::vector<std::pair<std::string, double>> kept) {
  std::vector<std::string> out;
  for (auto& [name, score] : kept) out.push_back(name);
  return out;
}

TEST(TopK, KeepsTheBestInStableOrderWithNaNLast) {
  struct Case {
    std::uint64_t k;
    std::vector<std::pair<std::string, double>> stream;
    std::vector<std::string> want;
  };
  // In the first case b leads on 0.9, and a, c and e tie on 0.5; a and c arrived first, so e is
  // refused and d never beats the bar of 0.5. In the second, x outranks both NaNs, and the later
  // n2 cannot displace n1. With k of 4 all three are kept, and with k of 0 nothing is.
  const Case cases[] = {
      {3, {{"a", 0.5}, {"b", 0.9}, {"c", 0.5}, {"d", 0.1}, {"e", 0.5}}, {"b", "a", "c"}},
      {2, {{"n1", kNaN}, {"x", -1.0}, {"n2", kNaN}}, {"x", "n1"}},
      {4, {{"n1", kNaN}, {"x", 0.2}, {"n2", kNaN}}, {"x", "n1", "n2"}},
      {0, {{"a", 1.0}}, {}},
  };
  for (const Case& c : cases) {
    TopK<std::string> best(c.k);
    for (const auto& [name, score] : c.stream) best.push(score, name);
    EXPECT_EQ(names(std::move(best).take()), c.want) << c.k;
  }
}

TEST(TopK, AdmitsAndBarFollowTheWorstKeptItem) {
  TopK<int> best(2);
  EXPECT_EQ(best.bar(), std::nullopt);
  best.push(kNaN, 1);
  best.push(0.3, 2);
  EXPECT_EQ(best.bar(), std::nullopt);  // the worst kept score is NaN: any number beats it
  EXPECT_TRUE(best.admits(-5.0));
  EXPECT_FALSE(best.admits(kNaN));
  best.push(0.4, 3);
  // Pushing 0.4 while the NaN item is the worst evicts it, leaving 0.4 and 0.3, so 0.3 becomes the
  // bar.
  EXPECT_EQ(best.bar(), 0.3);
  EXPECT_FALSE(best.admits(0.3));  // a tie arrives later and stays out
  EXPECT_TRUE(best.admits(0.31));
}

TEST(StoredCosine, ReadsWholeFloatBlobsAndRefusesOtherColumns) {
  auto store = CausalStore::open_in_memory();
  ASSERT_TRUE(store.ok());
  auto c = store->conn();
  const std::vector<float> v = {1.0f, 0.0f};
  auto st = c->get().prepare("SELECT ?1, ?2, ?3, 'text'");
  ASSERT_TRUE(st.ok());
  // Column 1 holds three bytes, which is not a whole number of floats, and column 2 holds an empty
  // blob.
  st->bind_blob(1, embedding_to_blob(v)).bind_blob(2, std::vector<std::uint8_t>{1, 2, 3}).bind_blob(3, {});
  ASSERT_TRUE(*st->step());
  const float q[] = {2.0f, 0.0f};
  StoredCosine cosine(q);
  EXPECT_EQ(*cosine.of(*st, 0), 1.0);
  EXPECT_EQ(*cosine.of(*st, 1), std::nullopt);  // not a whole number of floats: left out
  EXPECT_EQ(*cosine.of(*st, 2), 0.0);            // an empty vector
  auto text = cosine.of(*st, 3);
  ASSERT_FALSE(text.ok());
  // A TEXT column yields the same error as reading it with Statement::blob.
  EXPECT_EQ(text.error().what(), st->blob(3).error().what());
}

}  // namespace
}  // namespace quorvane::store
