/*
 * Tests write_atomic: the written file gets mode 0600 whatever the umask, missing parent
 * directories are created, multi-piece writes are concatenated, and a successful write leaves no
 * temporary file. A failed rename leaves the target untouched and the temporary beside it, named
 * ".tmp-<pid>-<digits>" and holding the full content. The helpers read permission bits and list
 * the temporary files of a directory.
 */
#include "cli/snapshot/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "cli/snapshot/snapshot_test_util.h"
#include "tests/support/temp_dir.h"

namespace quorvane::snapshot {
namespace {

namespace fs = std::filesystem;
using quorvane::test::read_file;

unsigned mode_of(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // Masks out the file type bits, leaving only the permission bits compared against 0600.
  return st.st_mode & 0777;
}

// Files beside `path` whose names begin with ".tmp-".
std::vector<std::string> temp_files(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().starts_with(".tmp-")) out.push_back(e.path().filename().string());
  }
  return out;
}

TEST(AtomicFileTest, WritesAPrivateFileAndItsDirectories) {
  quorvane::test::TempDir tmp;
  const std::string target = tmp.file("a/b/refs/main");
  const mode_t old_umask = ::umask(0);  // even a permissive umask gives 0600
  const Status st = write_atomic(target, "first");
  ::umask(old_umask);
  ASSERT_TRUE(st.ok()) << st.error().chain();
  EXPECT_EQ(read_file(target), "first");
  EXPECT_EQ(mode_of(target), 0600u);

  // 3 MiB, so the multi-piece path writes a large object without joining its pieces.
  const std::string large(3 << 20, 'x');
  const std::string_view pieces[] = {"one", "\n", large, "\n"};
  ASSERT_TRUE(write_atomic(target, pieces).ok());
  // 5 extra bytes come from "one", "\n" and "\n" around the large piece.
  EXPECT_EQ(read_file(target).size(), 5u + (3u << 20));
  // A successful write renames its temporary away, leaving no ".tmp-" file behind.
  EXPECT_TRUE(temp_files(tmp.file("a/b/refs")).empty());
}

TEST(AtomicFileTest, PathsWithoutParentAreRefused) {
  // Both the empty path and the root lack a parent directory.
  for (const char* path : {"", "/"}) {
    const Status st = write_atomic(path, "x");
    ASSERT_FALSE(st.ok()) << path;
    EXPECT_EQ(st.error().chain(), "path has no parent dir");
  }
}

TEST(AtomicFileTest, FailedRenameLeavesTargetAndTemporaryFile) {
  quorvane::test::TempDir tmp;
  // A directory that is not empty cannot be replaced by a file.
  const std::string target = tmp.file("taken");
  fs::create_directories(target + "/inside");
  const Status st = write_atomic(target, "new");
  ASSERT_FALSE(st.ok());
  // The error is only the system's text for the failure, with no path or context added.
  EXPECT_EQ(st.error().chain(), "Is a directory");
  EXPECT_TRUE(fs::is_directory(target + "/inside"));
  const auto temps = temp_files(tmp.path());
  ASSERT_EQ(temps.size(), 1u);
  const std::string prefix = ".tmp-" + std::to_string(::getpid()) + "-";
  ASSERT_TRUE(temps[0].starts_with(prefix)) << temps[0];
  // Everything after "<pid>-" must be decimal digits.
  EXPECT_EQ(temps[0].find_first_not_of("0123456789", prefix.size()), std::string::npos) << temps[0];
  // The temporary already holds the complete content when the rename fails.
  EXPECT_EQ(read_file(tmp.file(temps[0])), "new");
}

}  // namespace
}  // namespace quorvane::snapshot
