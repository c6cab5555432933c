// Several processes on one memory file, as agents on one machine share it:
// concurrent writers and a reader, and a writer killed at random moments.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/store/decisions.h"
#include "core/store/store.h"
#include "tests/support/temp_dir.h"

namespace quorvane::store {
namespace {

using test::query_text;
using test::TempDir;

// A word no other write shares, so a search for it finds exactly one row.
std::string unique_word(int writer, int item) {
  std::string w = "zq";
  for (int n = writer * 100000 + item + 1; n > 0; n /= 26) w += static_cast<char>('a' + n % 26);
  return w;
}

// One reported write: the word it holds and whether it was a fact.
struct Reported {
  std::string word;
  bool fact;
};

// Writes one item: even items are facts, odd ones decisions.
bool write_item(const CausalStore& store, int writer, int item) {
  const std::string word = unique_word(writer, item);
  if (item % 2 == 0) return store.upsert_fact("note", "remember " + word, "user", "agent", 0.8).ok();
  DecisionInput in;
  const std::string decision = "chose " + word;
  in.decision = decision;
  in.outcome = "it worked";
  in.event_time = 1'700'000'000 + item;
  return store.record_decision_full(in).ok();
}

// Child body: opens (reopening every 25 writes, so opens race the other
// writers), writes, and reports each committed item on `fd` as "writer item\n".
[[noreturn]] void run_writer(const std::string& path, int writer, int items, int fd) {
  alarm(30);  // never outlive a stuck test
  int failures = 0;
  std::optional<CausalStore> store;
  for (int i = 0; items < 0 || i < items; ++i) {
    if (i % 25 == 0) {
      store.reset();
      auto opened = CausalStore::open(path);
      if (!opened.ok()) {
        std::fprintf(stderr, "writer %d: open failed: %s\n", writer, opened.error().what().c_str());
        _exit(2);
      }
      store.emplace(std::move(*opened));
    }
    if (write_item(*store, writer, i)) {
      const std::string line = std::to_string(writer) + " " + std::to_string(i) + "\n";
      if (write(fd, line.data(), line.size()) < 0) _exit(3);
    } else {
      ++failures;
    }
  }
  _exit(failures == 0 ? 0 : 1);
}

[[noreturn]] void run_reader(const std::string& path, int ms) {
  alarm(30);
  auto store = CausalStore::open(path);
  if (!store.ok()) _exit(2);
  const auto stop = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  int failures = 0;
  while (std::chrono::steady_clock::now() < stop) {
    if (!store->search_facts_bm25("remember", std::nullopt, 20).ok()) ++failures;
    if (!store->search_causal_bm25(std::nullopt, "chose worked", 20).ok()) ++failures;
  }
  _exit(failures == 0 ? 0 : 1);
}

std::vector<Reported> parse_reports(const std::string& text) {
  std::vector<Reported> out;
  int writer = 0, item = 0;
  for (const char* p = text.c_str(); std::sscanf(p, "%d %d", &writer, &item) == 2;) {
    out.push_back({unique_word(writer, item), item % 2 == 0});
    const char* nl = std::strchr(p, '\n');
    if (!nl) break;
    p = nl + 1;
  }
  return out;
}

std::string drain(int fd) {
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

std::int64_t file_size(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : 0;
}

// Every reported write is stored and found by a search for its word.
void expect_all_searchable(const std::string& path, const std::vector<Reported>& reported) {
  auto store = CausalStore::open(path);
  ASSERT_TRUE(store.ok()) << store.error().what();
  int missing = 0;
  for (const Reported& r : reported) {
    bool found = false;
    if (r.fact) {
      auto hits = store->search_facts_bm25(r.word, std::nullopt, 5);
      found = hits.ok() && !hits->empty() && hits->front().value == "remember " + r.word;
    } else {
      auto hits = store->search_causal_bm25(std::nullopt, r.word, 5);
      found = hits.ok() && !hits->empty() && hits->front().first.from_text == "chose " + r.word;
    }
    if (!found && ++missing <= 5) ADD_FAILURE() << "reported write not found: " << r.word;
  }
  EXPECT_EQ(missing, 0);
  EXPECT_EQ(query_text(path, "PRAGMA integrity_check"), "ok");
}

TEST(ManyAgents, FourWritersAndAReaderShareOneFile) {
  constexpr int kWriters = 4;
  constexpr int kItems = 150;
  TempDir dir;
  const std::string path = dir.file("shared.db");
  ASSERT_TRUE(CausalStore::open(path).ok());

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::vector<pid_t> kids;
  for (int w = 0; w < kWriters; ++w) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(fds[0]);
      run_writer(path, w, kItems, fds[1]);
    }
    kids.push_back(pid);
  }
  pid_t reader = fork();
  ASSERT_GE(reader, 0);
  if (reader == 0) run_reader(path, 1500);
  kids.push_back(reader);
  close(fds[1]);

  // Reports are read while the children run (a full pipe would stall them);
  // the log's size is sampled meanwhile.
  std::atomic<bool> done{false};
  std::atomic<std::int64_t> max_wal{0};
  std::thread sampler([&] {
    while (!done.load()) {
      const std::int64_t size = file_size(path + "-wal");
      if (size > max_wal.load()) max_wal.store(size);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  const std::string reports = drain(fds[0]);  // until every child closed its end
  close(fds[0]);
  for (pid_t k : kids) {
    int status = 0;
    EXPECT_EQ(waitpid(k, &status, 0), k);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child " << k << " status " << status;
  }
  done.store(true);
  sampler.join();

  const auto reported = parse_reports(reports);
  EXPECT_EQ(reported.size(), static_cast<std::size_t>(kWriters * kItems));
  EXPECT_LT(max_wal.load(), 64LL * 1024 * 1024);
  expect_all_searchable(path, reported);
}

TEST(ManyAgents, WritesReportedBeforeASigkillSurvive) {
  constexpr int kKills = 30;
  TempDir dir;
  const std::string path = dir.file("killed.db");
  ASSERT_TRUE(CausalStore::open(path).ok());
  std::mt19937 rng(29);
  std::uniform_int_distribution<int> delay_ms(0, 40);
  std::string reports;
  for (int round = 0; round < kKills; ++round) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(fds[0]);
      run_writer(path, round, /*items=*/-1, fds[1]);
    }
    close(fds[1]);
    if (round % 5 == 0) {
      // Some kills land while the child is still opening the file.
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(rng) / 4));
    } else {
      // The others once it reported a first write, at a random point of the
      // writes that follow (in a transaction, in a commit, between writes).
      pollfd p{fds[0], POLLIN, 0};
      if (poll(&p, 1, 10'000) == 1) {
        char buf[4096];
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n > 0) reports.append(buf, static_cast<std::size_t>(n));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(rng)));
    }
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status)) << "round " << round << " status " << status;
    reports += drain(fds[0]);
    close(fds[0]);
  }
  const auto reported = parse_reports(reports);
  EXPECT_GT(reported.size(), 0u);
  expect_all_searchable(path, reported);
}

}  // namespace
}  // namespace quorvane::store
