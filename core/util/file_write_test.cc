/*
 * Tests write_atomic and write_whole_file in a temporary directory. The atomic writer must create
 * missing parents, give mode 0600 whatever the umask, and write pieces larger than its buffer. On
 * a failed rename it must leave the target alone and keep or remove its temporary file as asked.
 * The in-place writer must honour the umask, truncate on rewrite and report errno codes.
 */
#include "core/util/file_write.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using quorvane::test::read_file;

unsigned written_file_mode(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // Keeps only the permission bits, dropping the file-type bits of st_mode.
  return st.st_mode & 0777;
}

// Files beside `path` whose names begin with ".tmp-".
std::vector<std::string> temp_files_in(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().starts_with(".tmp-")) out.push_back(e.path().filename().string());
  }
  return out;
}

TEST(FileWriteTest, WritesAPrivateFileAndItsDirectories) {
  quorvane::test::TempDir tmp;
  const std::string target = tmp.file("a/b/refs/main");
  const mode_t old_umask = ::umask(0);  // even a permissive umask gives 0600
  const Status st = write_atomic(target, "first");
  ::umask(old_umask);
  ASSERT_TRUE(st.ok()) << st.error().chain();
  EXPECT_EQ(read_file(target), "first");
  EXPECT_EQ(written_file_mode(target), 0600u);

  // At 3 MiB this is over write_pieces' 1 MiB buffer, so the small pieces before it are flushed
  // first and this one is written directly.
  const std::string large(3 << 20, 'x');
  const std::string_view pieces[] = {"one", "\n", large, "\n"};
  ASSERT_TRUE(write_atomic(target, pieces).ok());
  EXPECT_EQ(read_file(target).size(), 5u + (3u << 20));
  // A successful write renames its temporary file away, so none remains in the target's directory.
  EXPECT_TRUE(temp_files_in(tmp.file("a/b/refs")).empty());
}

TEST(FileWriteTest, PathsWithoutParentAreRefused) {
  for (const char* path : {"", "/"}) {
    const Status st = write_atomic(path, "x");
    ASSERT_FALSE(st.ok()) << path;
    EXPECT_EQ(st.error().chain(), "path has no parent dir");
  }
}

TEST(FileWriteTest, FailedRenameLeavesTargetAndTemporaryFile) {
  quorvane::test::TempDir tmp;
  // A directory that is not empty cannot be replaced by a file.
  const std::string target = tmp.file("taken");
  fs::create_directories(target + "/inside");
  const Status st = write_atomic(target, "new");
  ASSERT_FALSE(st.ok());
  // rename() onto a non-empty directory fails, and the error is EISDIR's strerror text with no
  // context added.
  EXPECT_EQ(st.error().chain(), "Is a directory");
  EXPECT_TRUE(fs::is_directory(target + "/inside"));
  // The temporary file sits in the target's directory, which here is the temporary directory's
  // root.
  const auto temps = temp_files_in(tmp.path());
  ASSERT_EQ(temps.size(), 1u);
  const std::string prefix = ".tmp-" + std::to_string(::getpid()) + "-";
  ASSERT_TRUE(temps[0].starts_with(prefix)) << temps[0];
  // After the pid and dash, the name holds only the decimal nanoseconds.
  EXPECT_EQ(temps[0].find_first_not_of("0123456789", prefix.size()), std::string::npos) << temps[0];
  // The temporary file was written whole before the rename failed.
  EXPECT_EQ(read_file(tmp.file(temps[0])), "new");
}

TEST(FileWriteTest, FailedWriteCanRemoveItsTemporaryFile) {
  quorvane::test::TempDir tmp;
  const std::string target = tmp.file("taken");
  fs::create_directories(target + "/inside");
  const Status st = write_atomic(target, "new", {.remove_temp_on_error = true});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().chain(), "Is a directory");
  EXPECT_TRUE(fs::is_directory(target + "/inside"));
  // With remove_temp_on_error, the same failure leaves no temporary file.
  EXPECT_TRUE(temp_files_in(tmp.path()).empty());
}

TEST(FileWriteTest, WholeFileWrittenInPlace) {
  quorvane::test::TempDir tmp;
  const std::string target = tmp.file("out.jsonl");
  const mode_t old_umask = ::umask(022);
  const Status first = write_whole_file(target, "a longer first text");
  ::umask(old_umask);
  ASSERT_TRUE(first.ok()) << first.error().chain();
  EXPECT_EQ(written_file_mode(target), 0644u);  // 0666 less the umask
  // A shorter rewrite must not keep the tail of the first text; O_TRUNC ensures this.
  ASSERT_TRUE(write_whole_file(target, "short").ok());
  EXPECT_EQ(read_file(target), "short");  // truncated
  ASSERT_TRUE(write_whole_file(target, "").ok());
  EXPECT_EQ(read_file(target), "");
  EXPECT_TRUE(temp_files_in(tmp.path()).empty());

  const struct {
    std::string path;
    std::string error;
    int code;
  } failures[] = {
      {tmp.file("missing/out"), "No such file or directory", ENOENT},
      {tmp.path(), "Is a directory", EISDIR},
  };
  // open() fails in both cases: a missing parent gives ENOENT, since write_whole_file creates no
  // directories, and opening a directory for writing gives EISDIR.
  for (const auto& f : failures) {
    const Status st = write_whole_file(f.path, "x");
    ASSERT_FALSE(st.ok()) << f.path;
    EXPECT_EQ(st.error().chain(), f.error) << f.path;
    EXPECT_EQ(st.error().code(), f.code) << f.path;
  }
}

}  // namespace
}  // namespace quorvane
