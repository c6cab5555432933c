#include "cli/snapshot/history.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace quorvane::snapshot {
namespace {

std::string name(char c) { return std::string(64, c); }

// A reader over a fixed map of name -> parent; counts its reads.
struct FakeChain {
  std::map<std::string, std::optional<std::string>> parents;
  int reads = 0;
  CommitReader reader() {
    return [this](const std::string& n) -> Result<CommitMeta> {
      ++reads;
      const auto it = parents.find(n);
      if (it == parents.end()) return Error("missing " + n.substr(0, 8));
      CommitMeta m;
      m.hash = n;
      m.parent = it->second;
      return m;
    };
  }
};

std::vector<std::string> walk_all(HistoryWalk& walk, Error* error) {
  std::vector<std::string> names;
  for (;;) {
    auto e = walk.next();
    if (!e.ok()) {
      *error = e.error();
      return names;
    }
    if (!*e) return names;
    names.push_back((*e)->name);
  }
}

TEST(HistoryWalkTest, WalksToTheFirstCommit) {
  FakeChain chain{{{name('c'), name('b')}, {name('b'), name('a')}, {name('a'), std::nullopt}}};
  HistoryWalk walk(name('c'), chain.reader());
  Error error;
  EXPECT_EQ(walk_all(walk, &error), (std::vector<std::string>{name('c'), name('b'), name('a')}));
  EXPECT_EQ(error.what(), "");
  EXPECT_FALSE(walk.upcoming());
  EXPECT_EQ(chain.reads, 3);
}

TEST(HistoryWalkTest, StopsAtACommitItAlreadyPassed) {
  // A store reverted to the state of commit a and committed again rewrites
  // a with b as its parent: a -> b -> a.
  FakeChain chain{{{name('a'), name('b')}, {name('b'), name('a')}}};
  HistoryWalk walk(name('a'), chain.reader());
  Error error;
  EXPECT_EQ(walk_all(walk, &error), (std::vector<std::string>{name('a'), name('b')}));
  EXPECT_EQ(error.what(), "history cycle at aaaaaaaa");
  EXPECT_EQ(chain.reads, 2);  // the repeated commit is not read again
}

TEST(HistoryWalkTest, ReaderErrorsEndTheWalk) {
  FakeChain chain{{{name('c'), name('b')}}};
  HistoryWalk walk(name('c'), chain.reader());
  Error error;
  EXPECT_EQ(walk_all(walk, &error), std::vector<std::string>{name('c')});
  EXPECT_EQ(error.what(), "missing bbbbbbbb");
  EXPECT_EQ(walk.upcoming(), name('b'));

  VisitedCommits seen;
  EXPECT_TRUE(seen.visit(name('d')).ok());
  EXPECT_EQ(seen.visit(name('d')).error().what(), "history cycle at dddddddd");
}

}  // namespace
}  // namespace quorvane::snapshot
