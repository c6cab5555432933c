/*
 * Pins the family choice for seeds 42, 1 and 0, the cyclic order of the tasks, and the sorted
 * family names. It also checks that a maximal count is only stored and sizes no allocation.
 */
#include "cli/evals/task_list.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace quorvane::cli::evals {
namespace {

std::vector<std::string> chosen(std::uint64_t seed) {
  const TaskList list(seed, 3);
  std::vector<std::string> names;
  for (std::uint64_t i = 0; i < 3; ++i) names.emplace_back(list.at(i).family->name);
  return names;
}

TEST(TaskListTest, SeededFamilyChoice) {
  // With seed 42 the shuffled rows begin 4, 3, 0, which index db-path, nextest and proxy-github in
  // the family table.
  EXPECT_EQ(chosen(42), (std::vector<std::string>{"db-path", "nextest", "proxy-github"}));
  EXPECT_EQ(chosen(1), (std::vector<std::string>{"proxy-github", "cargo-env", "nextest"}));
  EXPECT_EQ(chosen(0), (std::vector<std::string>{"db-path", "bearer-token", "json-content-type"}));
  // The whole shuffled order of seed 42.
  EXPECT_EQ(shuffled_family_rows(42), (std::array<std::size_t, 6>{4, 3, 0, 2, 5, 1}));
}

TEST(TaskListTest, TasksCycleThroughTheChosenThree) {
  const TaskList list(42, 8);
  ASSERT_EQ(list.size(), 8u);
  const char* expected[] = {"db-path", "nextest", "proxy-github", "db-path",
                            "nextest", "proxy-github", "db-path", "nextest"};
  for (std::uint64_t i = 0; i < 8; ++i) {
    EXPECT_EQ(list.at(i).family->name, expected[i]);
    EXPECT_EQ(list.at(i).index, i);
  }
  EXPECT_EQ(list.family_names(), (std::vector<std::string>{"db-path", "nextest", "proxy-github"}));
  // family_names sorts by bytes, so seed 1's chosen order (proxy-github, cargo-env, nextest) comes
  // back as cargo-env, nextest, proxy-github.
  EXPECT_EQ(TaskList(1, 8).family_names(), (std::vector<std::string>{"cargo-env", "nextest", "proxy-github"}));
  EXPECT_EQ(TaskList(42, 2).family_names(), (std::vector<std::string>{"db-path", "nextest"}));
  EXPECT_TRUE(TaskList(42, 0).family_names().empty());
}

TEST(TaskListTest, HugeCountsAllocateNothing) {
  // Nothing is sized by the count, so the largest uint64 value builds at once and the last task's
  // index is still exact.
  const TaskList list(7, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(list.size(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(list.at(list.size() - 1).index, list.size() - 1);
  EXPECT_EQ(list.family_names().size(), 3u);
}

}  // namespace
}  // namespace quorvane::cli::evals
