// A database in write-ahead-log mode in a directory the opening user cannot
// write. Each case opens the store in a child process that really cannot
// write the directory: one in a mount namespace of its own where the
// directory is bound read-only (the kernel refuses every write, root's
// too), or one that has dropped to an unprivileged user while the
// directory belongs to root (another user's directory).
#include "core/store/sqlite/unshared_read.h"

#include <gtest/gtest.h>
#include <grp.h>
#include <sched.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/store/store.h"
#include "tests/support/temp_dir.h"

namespace quorvane::store {
namespace {

namespace fs = std::filesystem;

enum class Where { kReadOnlyMount, kOtherUsersDirectory };
enum class Beside { kNothing, kLogWithChanges, kLiveWriter };

struct Case {
  const char* name;
  Where where;
  Beside beside;
  bool opens;
  int facts;             // when it opens: the facts it reads
  const char* message;   // when it does not: a part of the refusal
};

const Case kCases[] = {
    {"ReadOnlyMountNoWriter", Where::kReadOnlyMount, Beside::kNothing, true, 1, ""},
    {"ReadOnlyMountLogWithChanges", Where::kReadOnlyMount, Beside::kLogWithChanges, false, 0,
     "its write-ahead log holds changes that can only be read through an index file"},
    {"OtherUsersDirectoryNoIndex", Where::kOtherUsersDirectory, Beside::kNothing, false, 0,
     "another process could be writing it"},
    // The writer's index file is there: SQLite reads beside the writer
    // through it, and sees what it committed last.
    {"OtherUsersDirectoryLiveWriter", Where::kOtherUsersDirectory, Beside::kLiveWriter, true, 2, ""},
};

void sql(sqlite3* db, const char* text) { ASSERT_EQ(sqlite3_exec(db, text, nullptr, nullptr, nullptr), SQLITE_OK) << text; }

// In the child: the directory becomes unwritable for this process; "" or
// why it could not be done here.
std::string lose_write_access(const Case& c, const std::string& dir) {
  if (c.where == Where::kReadOnlyMount) {
    if (unshare(CLONE_NEWNS) != 0) return "no mount namespace";
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return "mounts not private";
    if (mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0) return "no bind mount";
    if (mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) return "no read-only remount";
    return "";
  }
  if (geteuid() != 0) return "";  // the parent made the directory read-only for this user
  constexpr uid_t kNobody = 65534;
  if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) return "cannot drop to nobody";
  return "";
}

// In the child: opens the store at `path` and reports on `fd`, one line:
// "skip WHY", "refused MESSAGE" or "opened FACTS WRITE-ERROR".
[[noreturn]] void open_and_report(const Case& c, const std::string& dir, const std::string& path, int fd) {
  alarm(30);
  std::string line;
  if (const std::string why = lose_write_access(c, dir); !why.empty()) {
    line = "skip " + why;
  } else if (auto store = CausalStore::open(path); !store.ok()) {
    line = "refused " + store.error().what();
  } else {
    auto facts = store->latest_facts(std::nullopt, 10);
    auto write = store->upsert_fact("editor", "vim", "user", "agent", 0.5);
    line = "opened " + std::to_string(facts.ok() ? static_cast<int>(facts->size()) : -1) + " " +
           (write.ok() ? std::string("(write succeeded)") : write.error().what());
  }
  (void)!write(fd, line.data(), line.size());
  _exit(0);
}

class UnsharedRead : public testing::TestWithParam<Case> {};

TEST_P(UnsharedRead, OpensOnlyWhatNoOneCanBeWriting) {
  const Case& c = GetParam();
  test::TempDir tmp;
  ASSERT_EQ(chmod(tmp.path().c_str(), 0755), 0);
  const std::string dir = tmp.file("memory");
  ASSERT_TRUE(fs::create_directory(dir));
  ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  std::string path = dir + "/m.db";
  {
    auto store = CausalStore::open(path);
    ASSERT_TRUE(store.ok()) << store.error().what();
    ASSERT_TRUE(store->upsert_fact("color", "blue", "user", "agent", 0.9).ok());
  }
  ASSERT_FALSE(fs::exists(path + "-shm"));
  ASSERT_FALSE(fs::exists(path + "-wal"));

  // A plain connection that commits one more fact into the log and keeps it
  // there (no checkpoint), holding the index file open.
  sqlite3* writer = nullptr;
  if (c.beside != Beside::kNothing) {
    ASSERT_EQ(sqlite3_open(path.c_str(), &writer), SQLITE_OK);
    sql(writer, "PRAGMA wal_autocheckpoint=0");
    sql(writer,
        "INSERT INTO agent_facts (key, value, scope, source, confidence, created_at, updated_at) "
        "VALUES ('shell', 'zsh', 'user', 'agent', 0.8, 1, 1)");
  }
  if (c.beside == Beside::kLogWithChanges) {
    // The file and its log copied while the writer holds them: a snapshot
    // of a store being written, without the index file.
    const std::string copy = tmp.file("copy");
    ASSERT_TRUE(fs::create_directory(copy));
    ASSERT_EQ(chmod(copy.c_str(), 0755), 0);
    fs::copy_file(path, copy + "/m.db");
    fs::copy_file(path + "-wal", copy + "/m.db-wal");
    sqlite3_close(writer);
    writer = nullptr;
    path = copy + "/m.db";
    ASSERT_GT(fs::file_size(path + "-wal"), 0u);
  }
  const std::string target = fs::path(path).parent_path().string();
  const bool made_read_only = c.where == Where::kOtherUsersDirectory && geteuid() != 0;
  if (made_read_only) {
    ASSERT_EQ(chmod(target.c_str(), 0555), 0);
  }

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    open_and_report(c, target, path, fds[1]);
  }
  close(fds[1]);
  std::string report;
  char buf[1024];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) report.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  if (writer) sqlite3_close(writer);
  if (made_read_only) (void)chmod(target.c_str(), 0755);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << ": " << report;
  if (report.starts_with("skip ")) GTEST_SKIP() << report.substr(5);

  if (c.opens) {
    EXPECT_EQ(report, "opened " + std::to_string(c.facts) + " attempt to write a readonly database");
  } else {
    EXPECT_TRUE(report.starts_with("refused ")) << report;
    EXPECT_NE(report.find(c.message), std::string::npos) << report;
    EXPECT_NE(report.find(target), std::string::npos) << report;
  }
  // Nothing was left beside a file that could not be written.
  if (c.beside == Beside::kNothing) {
    EXPECT_FALSE(fs::exists(path + "-shm"));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, UnsharedRead, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(UnsharedRead, ImmutableUriEscapesWhatAUriGivesMeaningTo) {
  EXPECT_EQ(immutable_uri("/data/m.db"), "file:/data/m.db?immutable=1");
  EXPECT_EQ(immutable_uri("/data/50%?#/m.db"), "file:/data/50%25%3F%23/m.db?immutable=1");
}

}  // namespace
}  // namespace quorvane::store
