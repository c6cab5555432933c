#include "cli/snapshot/refs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cli/snapshot/snapshot_dir.h"
#include "cli/snapshot/snapshot_test_util.h"
#include "tests/support/temp_dir.h"

namespace quorvane::snapshot {
namespace {

using quorvane::test::read_file;
using quorvane::test::write_file;

const std::string kName(64, 'a');

TEST(SnapshotDirTest, DirectoryIsThePathWithQvAppended) {
  EXPECT_EQ(snapshot_state_dir("db.sqlite"), "db.sqlite.qv");
  EXPECT_EQ(snapshot_state_dir("/tmp/x/quorvane.db"), "/tmp/x/quorvane.db.qv");
  EXPECT_EQ(snapshot_state_dir("dir/"), "dir/.qv");
}

TEST(RefsTest, HeadIsReadStrictly) {
  quorvane::test::TempDir tmp;
  const std::string dir = tmp.file("db.qv");
  auto head = read_head(dir);  // no directory at all
  ASSERT_TRUE(head.ok());
  EXPECT_FALSE(*head);
  ASSERT_TRUE(snapshot_state_init(dir).ok());

  struct Case {
    std::string content;
    std::optional<std::string> head;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"", std::nullopt, ""},
      {" \n\t", std::nullopt, ""},
      {kName, kName, ""},
      {"  " + kName + "\n", kName, ""},
      {"ref: refs/heads/main", std::nullopt, "corrupt ref refs/heads/main"},
      {std::string(64, 'A'), std::nullopt, "corrupt ref refs/heads/main"},
      {kName + "0", std::nullopt, "corrupt ref refs/heads/main"},
      {"\xff\xfe", std::nullopt, "corrupt ref refs/heads/main"},
  };
  for (const auto& c : cases) {
    write_file(head_ref_path(dir), c.content);
    auto r = read_head(dir);
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << c.content << ": " << r.error().chain();
      EXPECT_EQ(*r, c.head) << c.content;
    } else {
      ASSERT_FALSE(r.ok()) << c.content;
      EXPECT_EQ(r.error().chain(), c.error);
    }
  }

  std::filesystem::remove(head_ref_path(dir));
  std::filesystem::create_directory(head_ref_path(dir));
  auto unreadable = read_head(dir);
  ASSERT_FALSE(unreadable.ok());
  EXPECT_EQ(unreadable.error().chain(), "cannot read ref refs/heads/main: Is a directory");
}

TEST(RefsTest, UpdateHeadWritesHeadOnceAndTheRefEveryTime) {
  quorvane::test::TempDir tmp;
  const std::string dir = tmp.file("db.qv");
  ASSERT_TRUE(update_head(dir, kName).ok());
  EXPECT_EQ(read_file(head_file_path(dir)), "ref: refs/heads/main");
  EXPECT_EQ(read_file(head_ref_path(dir)), kName);

  write_file(head_file_path(dir), "something else");
  const std::string other(64, '7');
  ASSERT_TRUE(update_head(dir, other).ok());
  EXPECT_EQ(read_file(head_file_path(dir)), "something else");
  EXPECT_EQ(read_file(head_ref_path(dir)), other);

  const Status bad = update_head(dir, "../../x");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().chain(), "invalid commit hash: ../../x");
  EXPECT_EQ(read_file(head_ref_path(dir)), other);
}

}  // namespace
}  // namespace quorvane::snapshot
