// What the memory keeps, it gives back, through the built program: facts
// recorded over MCP travel in commits (checkout), export files (import) and
// clones (a local snapshot directory and a `quorvane http` sync server); a
// store without facts writes the same export and commit bytes as before
// snapshots carried facts; a commit from that time keeps the facts of the
// database it is checked out over; a lesson learnt again after its twin was
// retired comes back as a row of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/snapshot/snapshot_test_util.h"
#include "core/store/store.h"
#include "tests/e2e/mcp_stdio_session.h"
#include "tests/e2e/quorvane_process.h"
#include "tests/e2e/sync_server_process.h"
#include "tests/support/files.h"
#include "tests/support/http_client.h"
#include "tests/support/store_fixture.h"

namespace quorvane::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Every fact of a database as it must travel: key, value, scope, source,
// confidence, created_at, updated_at and validity, in a stable order.
std::string facts_of(const std::string& db) {
  return query_text(db,
                    "SELECT group_concat(f, char(10)) FROM (SELECT key || '=' || value || ' [' || scope || '] ' ||"
                    " source || ' ' || confidence || ' ' || created_at || ' ' || updated_at || ' ' ||"
                    " ifnull(valid_to, 'live') AS f FROM agent_facts ORDER BY key, value, scope)");
}

std::string count_of(const std::string& db, const std::string& table) {
  return query_text(db, "SELECT count(*) FROM " + table);
}

std::string golden_path(const std::string& name) { return source_file("tests/e2e/golden/snapshot/" + name); }

// The line with the number after `"key":` replaced by `value`.
std::string with_number(std::string text, const std::string& key, const std::string& value) {
  const std::string marker = "\"" + key + "\":";
  const auto at = text.find(marker);
  if (at == std::string::npos) return text;
  const auto begin = at + marker.size();
  const auto end = text.find_first_not_of("0123456789", begin);
  return text.replace(begin, end - begin, value);
}

struct Home {
  TempDir dir;
  std::string db = dir.file("memory.db");
  EnvChanges env = clean_env(dir.path(), {{"QUORVANE_DB", db}, {"QUORVANE_AGENT_ID", "e2e"}});

  RunResult run(std::vector<std::string> args) { return run_quorvane(std::move(args), env); }
  RunResult ok(std::vector<std::string> args) {
    RunResult r = run(args);
    EXPECT_EQ(r.status, 0) << args[0] << ": " << r.out << r.err;
    return r;
  }
};

void record_fact(McpStdioSession& mcp, const std::string& key, const std::string& value, json extra = json::object()) {
  extra["key"] = key;
  extra["value"] = value;
  const std::string text = mcp.call("record_fact", extra);
  EXPECT_TRUE(text.starts_with("✅ Recorded fact")) << text;
}

void record_decision(McpStdioSession& mcp, const std::string& decision, const std::string& outcome) {
  const std::string text = mcp.call(
      "record_decision", {{"decision", decision}, {"outcome", outcome}, {"relation", "caused"}, {"task_tag", "ops"}});
  EXPECT_TRUE(text.starts_with("✅ Recorded")) << text;
}

TEST(SnapshotFactsTest, FactsTravelThroughCheckoutExportImportAndClone) {
  Home home;
  {
    McpStdioSession mcp(home.env);
    record_fact(mcp, "editor", "helix");
    record_fact(mcp, "editor", "vim", {{"replace_same_key", true}});  // retires helix
    record_fact(mcp, "build_tool", "ninja", {{"scope", "agent"}, {"confidence", 0.65}});
    record_fact(mcp, "ci", "runs on every push", {{"scope", "session"}, {"confidence", 1.7}});
    record_fact(mcp, "deploy_token", "password=hunter2", {{"confidence", 0.3}});
    record_fact(mcp, "language", "C++20");
    record_fact(mcp, "language", "Python", {{"scope", "agent"}});
    record_decision(mcp, "pin the compiler version", "builds became reproducible");
  }
  const std::string first_facts = facts_of(home.db);
  ASSERT_EQ(count_of(home.db, "agent_facts"), "7");
  ASSERT_NE(first_facts.find("editor=helix [user] agent 0.8"), std::string::npos) << first_facts;
  home.ok({"commit", "-m", "first"});

  // More memory, then a second commit.
  {
    McpStdioSession mcp(home.env);
    record_fact(mcp, "editor", "emacs", {{"replace_same_key", true}});
    record_fact(mcp, "timezone", "UTC");
    record_decision(mcp, "cache the api responses", "stale data reached users");
  }
  const std::string second_facts = facts_of(home.db);
  ASSERT_NE(second_facts, first_facts);
  home.ok({"commit", "-m", "second"});

  // The whole history into a clone: every commit applied in order.
  Home chain_clone;
  RunResult r = chain_clone.ok({"clone", home.db + ".qv", "--db", chain_clone.db});
  EXPECT_NE(r.out.find("  facts 9\n"), std::string::npos) << r.out;
  EXPECT_EQ(facts_of(chain_clone.db), second_facts);

  // Back to the first commit: its facts exactly, the later ones gone.
  r = home.ok({"checkout", "HEAD~1"});
  EXPECT_NE(r.out.find("  facts 7 restored\n"), std::string::npos) << r.out;
  EXPECT_EQ(facts_of(home.db), first_facts);
  EXPECT_EQ(count_of(home.db, "causal_edges"), "1");
  {
    // The restored facts are searchable again.
    McpStdioSession mcp(home.env);
    const std::string found = mcp.call("search_facts", {{"query", "ninja"}});
    EXPECT_NE(found.find("ninja"), std::string::npos) << found;
    EXPECT_EQ(mcp.call("search_facts", {{"query", "emacs"}}).find("emacs"), std::string::npos);
  }

  // Export and import into a new file carry the same facts; the default
  // export redacts fact values like texts and leaves retired facts out.
  const std::string file = home.dir.file("all.jsonl");
  r = home.ok({"export", file, "--include-invalidated", "--no-redact"});
  EXPECT_NE(r.out.find("  facts:       7\n"), std::string::npos) << r.out;
  Home imported;
  r = imported.ok({"import", file, "--db", imported.db});
  EXPECT_EQ(facts_of(imported.db), first_facts);
  const std::string redacted = home.dir.file("redacted.jsonl");
  r = home.ok({"export", redacted});
  EXPECT_NE(r.out.find("  facts:       6\n"), std::string::npos) << r.out;
  const std::string redacted_text = read_file(redacted);
  EXPECT_EQ(redacted_text.find("hunter2"), std::string::npos);
  EXPECT_NE(redacted_text.find(R"("key":"deploy_token")"), std::string::npos);
  EXPECT_EQ(redacted_text.find(R"("value":"helix")"), std::string::npos);

  // A clone of the snapshot directory, whose head is the first commit now.
  Home local_clone;
  r = local_clone.ok({"clone", home.db + ".qv", "--db", local_clone.db});
  EXPECT_EQ(facts_of(local_clone.db), first_facts);

  // A clone over a sync server.
  SyncServerProcess server;
  const RawResponse registered =
      http_request(server.port(), "POST", "/agents/e2e/register",
                   {{"Host", "127.0.0.1"}, {"Authorization", std::string("Bearer ") + kTestAdminToken}});
  ASSERT_EQ(registered.status, 200) << registered.body;
  const std::string token = json::parse(registered.body).at("token").get<std::string>();
  Home pusher;
  pusher.env.emplace_back("QUORVANE_HTTP_AUTH_TOKEN", token);
  const std::string agent_url = server.url() + "/agents/e2e";
  r = pusher.run({"push", agent_url, "--db", home.db});
  ASSERT_EQ(r.status, 0) << r.err;
  Home http_clone;
  http_clone.env.emplace_back("QUORVANE_HTTP_AUTH_TOKEN", token);
  r = http_clone.ok({"clone", agent_url, "--db", http_clone.db});
  EXPECT_NE(r.out.find("  facts 7\n"), std::string::npos) << r.out;
  EXPECT_EQ(facts_of(http_clone.db), first_facts);
}

// A store without facts writes, byte for byte, the export files and the
// commit object that the build before facts travelled wrote (golden files
// made by that build), so its commit names do not change.
TEST(SnapshotFactsTest, StoreWithoutFactsKeepsItsExportAndCommitBytes) {
  Home home;
  home.env.emplace_back("QUORVANE_AGENT_ID", "golden");
  home.ok({"import", golden_path("no_facts_input.jsonl")});
  const std::string full = home.dir.file("full.jsonl"), plain = home.dir.file("default.jsonl");
  RunResult r = home.ok({"export", full, "--include-invalidated", "--no-redact"});
  EXPECT_EQ(r.out.find("facts"), std::string::npos) << r.out;
  home.ok({"export", plain});
  for (const auto& [made, golden] : {std::pair{full, "no_facts_export_full.jsonl"},
                                     std::pair{plain, "no_facts_export_default.jsonl"}}) {
    const std::string expected = read_file(golden_path(golden));
    ASSERT_FALSE(expected.empty()) << golden;
    // Only the export time differs.
    EXPECT_EQ(with_number(read_file(made), "exported_at", "0"), with_number(expected, "exported_at", "0")) << golden;
  }

  r = home.ok({"commit", "-m", "golden snapshot"});
  const std::string golden_commit = read_file(golden_path("no_facts_commit.txt"));
  const std::string name = "24e78d0401e1a034877ae1496fc7221a69e71386a2ae49c22adfd7a54d0ed6a0";
  EXPECT_EQ(r.out.rfind("commit 24e78d04 — golden snapshot", 0), 0u) << r.out;
  EXPECT_EQ(read_file(home.db + ".qv/refs/heads/main"), name);
  EXPECT_EQ(with_number(read_file(home.db + ".qv/objects/" + name), "created_at", "0"),
            with_number(golden_commit, "created_at", "0"));
}

// A commit written before snapshots carried facts (the golden object of that
// build) holds no fact records: checking it out keeps the facts of the
// database it replaces, says so in one line, and they stay searchable.
TEST(SnapshotFactsTest, CheckoutOfACommitWithoutFactsKeepsTheCurrentFacts) {
  Home home;
  const std::string name = "24e78d0401e1a034877ae1496fc7221a69e71386a2ae49c22adfd7a54d0ed6a0";
  fs::create_directories(home.db + ".qv/objects");
  fs::create_directories(home.db + ".qv/refs/heads");
  write_file(home.db + ".qv/objects/" + name, read_file(golden_path("no_facts_commit.txt")));
  write_file(home.db + ".qv/refs/heads/main", name);
  {
    McpStdioSession mcp(home.env);
    record_fact(mcp, "editor", "helix");
    record_fact(mcp, "editor", "vim", {{"replace_same_key", true}});
    record_fact(mcp, "build_tool", "ninja", {{"scope", "agent"}, {"confidence", 0.65}});
    record_decision(mcp, "a decision the old commit does not hold", "it goes with the checkout");
  }
  const std::string facts = facts_of(home.db);
  const std::string superseded = query_text(home.db, "SELECT group_concat(ifnull(superseded_by, '-')) FROM"
                                                     " (SELECT superseded_by FROM agent_facts ORDER BY id)");
  RunResult r = home.ok({"checkout", "HEAD"});
  EXPECT_NE(r.out.find("  kept the 3 fact(s) of the replaced database: this commit carries no facts\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(facts_of(home.db), facts);
  EXPECT_EQ(query_text(home.db, "SELECT group_concat(ifnull(superseded_by, '-')) FROM"
                                " (SELECT superseded_by FROM agent_facts ORDER BY id)"),
            superseded);
  EXPECT_EQ(count_of(home.db, "causal_edges"), "4");
  McpStdioSession mcp(home.env);
  const std::string found = mcp.call("search_facts", {{"query", "ninja"}});
  EXPECT_NE(found.find("ninja"), std::string::npos) << found;
}

// A lesson and its twin (same texts, relation and event time) of another
// validity, committed and checked out: both rows come back, each with its
// own validity, and search shows the lesson exactly while one of them is live.
TEST(SnapshotFactsTest, TwinLessonsOfAnotherValidityBothComeBack) {
  struct Case {
    const char* name;
    std::vector<std::optional<std::int64_t>> twins;  // valid_to, in id order
    bool searchable;
  };
  const Case cases[] = {
      {"live after closed", {1'700'000'500, std::nullopt}, true},
      {"closed after live", {std::nullopt, 1'700'000'500}, true},
      {"two closed at other times, then live", {1'700'000'500, 1'700'000'900, std::nullopt}, true},
      {"closed only", {1'700'000'500}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Home home;
    {
      auto store = store::CausalStore::open(home.db);
      ASSERT_TRUE(store.ok()) << store.error().chain();
      for (const auto& valid_to : c.twins) {
        insert_edge(*store, {.from_id = "d1", .from_text = "restart the ingest workers nightly", .to_id = "o1",
                             .to_text = "memory leaks stopped paging on-call", .event_time = 1'700'000'000,
                             .valid_to = valid_to});
      }
    }
    const std::string rows_sql =
        "SELECT group_concat(ifnull(valid_to, 'live'), ' ') FROM (SELECT valid_to FROM causal_edges ORDER BY id)";
    const std::string before = query_text(home.db, rows_sql);
    home.ok({"commit", "-m", "twins"});
    const RunResult r = home.ok({"checkout", "HEAD"});
    EXPECT_NE(r.out.find("(edges " + std::to_string(c.twins.size()) + ","), std::string::npos) << r.out;
    EXPECT_EQ(query_text(home.db, rows_sql), before);

    McpStdioSession mcp(home.env);
    const std::string found = mcp.call("search_causal", {{"query", "ingest workers"}});
    EXPECT_EQ(found.find("memory leaks stopped paging on-call") != std::string::npos, c.searchable) << found;
    const std::string traced = mcp.call("trace_cause", {{"outcome_description", "memory leaks"}});
    EXPECT_EQ(traced.find("restart the ingest workers nightly") != std::string::npos, c.searchable) << traced;
  }
}

}  // namespace
}  // namespace quorvane::test
