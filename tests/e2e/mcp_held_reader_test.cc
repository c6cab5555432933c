// An agent records facts over MCP stdio while another process (a shell left
// open, another agent's export) holds a read transaction on the same memory
// file: every call is recorded, none waits for the reader to let go.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/e2e/quorvane_process.h"

namespace quorvane::test {
namespace {

using namespace std::chrono_literals;

constexpr int kCalls = 3000;

std::string record_fact(int id, const std::string& key, int n) {
  return nlohmann::json{{"jsonrpc", "2.0"},
                        {"id", id},
                        {"method", "tools/call"},
                        {"params",
                         {{"name", "record_fact"},
                          {"arguments", {{"key", key}, {"value", "fact " + std::to_string(n)}, {"scope", "agent"}}}}}}
      .dump();
}

struct Round {
  int recorded = 0;
  std::string first_failure;
  double seconds = 0;
};

// Sends `calls` record_fact calls at once and reads every answer.
Round send_round(Subprocess& p, int first_id, const std::string& key, int calls) {
  const auto start = std::chrono::steady_clock::now();
  std::string batch;
  for (int i = 0; i < calls; ++i) batch += record_fact(first_id + i, key, i) + "\n";
  p.write(batch);
  Round r;
  for (int i = 0; i < calls; ++i) {
    const std::string line = p.read_line(120s);
    if (line == "(timeout)" || line == "(eof)") {
      r.first_failure = line;
      break;
    }
    const auto answer = nlohmann::json::parse(line, nullptr, false);
    const std::string text = answer.is_object() ? answer.value(nlohmann::json::json_pointer("/result/content/0/text"), "") : "";
    if (text.starts_with("✅ Recorded fact")) {
      ++r.recorded;
    } else if (r.first_failure.empty()) {
      r.first_failure = line;
    }
  }
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return r;
}

TEST(McpHeldReader, EveryFactIsRecordedBesideAHeldReadTransaction) {
  TempDir home;
  const std::string db = home.file("memory.db");
  Subprocess p(quorvane_binary(), {{}, clean_env(home.path(), {{"QUORVANE_DB", db}, {"QUORVANE_LOG", "error"}})});
  p.write_line(
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})");
  ASSERT_NE(p.read_line(), "(timeout)");
  p.write_line(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  ASSERT_EQ(send_round(p, 100, "warm-up", 200).recorded, 200);

  const Round quiet = send_round(p, 10'000, "quiet", kCalls);

  // Another process holds one read snapshot of the file for the whole round.
  sqlite3* reader = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &reader), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT COUNT(*) FROM agent_facts", nullptr, nullptr, nullptr), SQLITE_OK);
  const Round held = send_round(p, 20'000, "held", kCalls);
  sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(reader);

  std::printf("%d record_fact calls: %.2f s alone, %.2f s beside a held read transaction (%.2fx)\n", kCalls,
              quiet.seconds, held.seconds, held.seconds / quiet.seconds);
  EXPECT_EQ(quiet.recorded, kCalls) << quiet.first_failure;
  EXPECT_EQ(held.recorded, kCalls) << held.first_failure;
  EXPECT_EQ(p.wait(), 0) << p.stderr_text();
  EXPECT_EQ(query_text(db, "SELECT COUNT(*) FROM agent_facts WHERE key IN ('quiet', 'held')"),
            std::to_string(2 * kCalls));
}

}  // namespace
}  // namespace quorvane::test
