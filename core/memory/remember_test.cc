/*
 * Tests for parse_conversation_turns and MemoryEngine::remember. A FakeModelServer stands in for
 * the Memory-Extractor: its reply is the JSON item list remember stores, and its recorded chat
 * request shows the session date and turns it was sent. Triggers on agent_facts and chunks make
 * single stores fail, so the fact-to-episode fallback and the all-failed answer can be checked.
 * stored_rows reads facts and edges back with their chunk texts, and the no-model and read-only
 * cases cover the raw path and failures.
 */
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/memory/conversation_turns.h"
#include "core/memory/record_test_util.h"
#include "tests/support/store_fixture.h"

namespace quorvane::memory {
namespace {

using ::quorvane::test::Endpoint;
using ::quorvane::test::exec_sql;
using ::quorvane::test::FakeModelServer;
using test::kRecordNow;
using test::kRecordNowText;
using test::models_off;
using test::RecordMemory;
using Rows = std::vector<std::string>;
using Turns = std::vector<std::pair<std::string, std::string>>;

// remember's answer when the extraction yields no items.
constexpr std::string_view kNothing = "\u2139\uFE0F Nothing worth remembering in this conversation.";

TEST(ParseConversationTurns, SpeakersTextsAndBlankLines) {
  // Each line splits at its first colon into speaker and text, so "10:30" stays in the text; a
  // line without a colon gets speaker "user". Blank lines, carriage returns and surrounding white
  // space, Unicode included, are dropped, and a lone ":" gives empty speaker and text.
  struct Case {
    std::string messages;
    Turns want;
  } cases[] = {
      {"alice: hi\n\nbob:  ok \nplain line", {{"alice", "hi"}, {"bob", "ok"}, {"user", "plain line"}}},
      {"note: meet at 10:30", {{"note", "meet at 10:30"}}},
      {":", {{"", ""}}},
      {"first\r\nsecond\r\n", {{"user", "first"}, {"user", "second"}}},
      {"x:\u00A0y\u3000\n", {{"x", "y"}}},  // Unicode white space is trimmed
      {"  \n\t\n\u3000\n", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    Turns got;
    // Only speaker and text are compared.
    for (const auto& t : parse_conversation_turns(c.messages)) got.emplace_back(t.speaker, t.text);
    EXPECT_EQ(got, c.want) << c.messages;
  }
}

// A JSON array of the given item objects.
std::string json_array(const std::vector<std::string>& items) { return fmt::format("[{}]", fmt::join(items, ", ")); }

// The rows remember wrote: facts, then edges with their chunk texts.
Rows stored_rows(const RecordMemory& m) {
  // Facts in id order, then edges in id order, each edge with its from and to chunk texts joined
  // in.
  Rows out = m.rows("SELECT 'fact', key, value, scope, source, confidence, updated_at FROM agent_facts ORDER BY id");
  for (auto& row : m.rows("SELECT 'edge', cf.text, ct.text, ce.relation, ce.confidence, ce.discovered_by, "
                          "ce.task_tag, ce.event_time, ce.outcome_polarity, ce.context_text, ce.influenced_by "
                          "FROM causal_edges ce JOIN chunks cf ON cf.id = ce.from_id "
                          "JOIN chunks ct ON ct.id = ce.to_id ORDER BY ce.id")) {
    out.push_back(std::move(row));
  }
  return out;
}

// An extraction of every kind, with one fact that cannot be stored (kept as
// an episode) and one that cannot be stored either way (counted nowhere).
TEST(Remember, StoresEachItemByKindAndReportsIt) {
  FakeModelServer server;
  auto env = server.use_for_models();
  // Longer than 80 characters, so its report line is cut.
  const std::string lesson = "Always run the migration on a copy of production first, because " + std::string(60, 'z');
  // Ten items: four plain facts of different kinds, four causal items of which one lacks a
  // decision and one a relation, and two poison items.
  server.set_default_reply(json_array({
      R"({"kind": "fact", "text": "The service runs on Postgres 15"})",
      R"({"kind": "preference", "text": "Alice prefers tabs over spaces"})",
      fmt::format(R"({{"kind": "lesson", "text": "{}"}})", lesson),
      R"({"kind": "event", "text": "Deployed v2 to production"})",
      R"({"kind": "causal", "text": "p99 latency fell by half", "decision": "add a connection pool",
          "causal_relation": "enabled"})",
      R"({"kind": "causal", "text": "the outage was avoided", "causal_relation": "prevented"})",
      R"({"kind": "causal", "text": "cache and queue spiked together", "causal_relation": "co_occurrence"})",
      R"({"kind": "causal", "text": "the build got slower", "decision": "add more tests"})",
      R"({"kind": "fact", "text": "poison but kept as an episode"})",
      R"({"kind": "event", "text": "poison and deadly: stored nowhere"})",
  }));
  RecordMemory m;
  // Any fact whose value contains "poison" fails to insert, so the last two items fall back to
  // episodes.
  exec_sql(m.store(), "CREATE TRIGGER poison_fact BEFORE INSERT ON agent_facts WHEN NEW.value LIKE '%poison%' "
                      "BEGIN SELECT RAISE(ABORT, 'poisoned fact'); END");
  // Any chunk containing "deadly" fails too, so the last item's episode fails and it is counted
  // nowhere.
  exec_sql(m.store(), "CREATE TRIGGER deadly_chunk BEFORE INSERT ON chunks WHEN NEW.text LIKE '%deadly%' "
                      "BEGIN SELECT RAISE(ABORT, 'deadly chunk'); END");

  // Ten items reported but 4 + 4 + 1 = 9 stored; all ten lines are listed, the lesson's cut at 80
  // characters.
  EXPECT_EQ(m.engine().remember({.messages = "alice: we moved to Postgres 15\nbob: ok, tabs please"}),
            "✅ Extracted 10 memories: 4 facts, 4 causal edges, 1 episodes\n"
            "  [fact] The service runs on Postgres 15\n"
            "  [preference] Alice prefers tabs over spaces\n"
            "  [lesson] " +
                lesson.substr(0, 80) +
                "\n"
                "  [event] Deployed v2 to production\n"
                "  [causal] p99 latency fell by half\n"
                "  [causal] the outage was avoided\n"
                "  [causal] cache and queue spiked together\n"
                "  [causal] the build got slower\n"
                "  [fact] poison but kept as an episode\n"
                "  [event] poison and deadly: stored nowhere");

  // Every edge here is llm_inferred, tagged remember, timed now, with no polarity, context or
  // influence list.
  const std::string tail = "|llm_inferred|remember|" + kRecordNowText + "|NULL|NULL|NULL";
  // The causal item without a decision has "decision" as its cause; the one without a relation is
  // stored as caused at 0.7.
  EXPECT_EQ(stored_rows(m),
            (Rows{"fact|fact|The service runs on Postgres 15|user|remember|0.8|" + kRecordNowText,
                  "fact|preference|Alice prefers tabs over spaces|user|remember|0.8|" + kRecordNowText,
                  "fact|lesson|" + lesson + "|user|remember|0.8|" + kRecordNowText,
                  "fact|event|Deployed v2 to production|user|remember|0.8|" + kRecordNowText,
                  "edge|add a connection pool|p99 latency fell by half|enabled|0.6" + tail,
                  "edge|decision|the outage was avoided|prevented|0.8" + tail,
                  "edge|decision|cache and queue spiked together|co_occurrence|0.5" + tail,
                  "edge|add more tests|the build got slower|caused|0.7" + tail,
                  "edge|poison but kept as an episode|(observed)|no_effect|0.3" + tail}));
  // Facts are in the token index under "fact:{id}".
  EXPECT_EQ(m.rows("SELECT COUNT(DISTINCT chunk_id) FROM bm25_index WHERE chunk_id LIKE 'fact:%'"), (Rows{"4"}));
  // One request, no embeddings, and one write counted for the whole call.
  EXPECT_EQ(server.request_count(Endpoint::kChat), 1u);
  // remember requests no embeddings.
  EXPECT_EQ(server.request_count(Endpoint::kEmbeddings), 0u);
  // With no date given the session date is today's; turns are rejoined one per line with their
  // speakers.
  EXPECT_EQ(server.requests(Endpoint::kChat)[0].message("user"),
            "Session date: 2024-06-17\n\nConversation:\nalice: we moved to Postgres 15\nbob: ok, tabs please\n");
  // One write for the whole call despite nine stored items.
  EXPECT_EQ(m.engine().graph_cache().writes_since_build(), 1u);
}

TEST(Remember, SessionDateAndEmptyExtractions) {
  FakeModelServer server;
  auto env = server.use_for_models();
  RecordMemory m;
  // Dates keep ten characters, an eight-character one gives an empty date, and none or empty means
  // today. An empty array, an object with an empty items list and a reply that is not JSON all
  // count as nothing to remember.
  struct Case {
    std::optional<std::string_view> date;
    const char* reply;
    const char* session_date;
  } cases[] = {
      {"2024-05-01T10:00:00Z", "[]", "2024-05-01"},
      {"2024-5-1", "[]", ""},  // too short to be a date: none
      {std::nullopt, "{\"items\": []}", "2024-06-17"},  // none given: today (UTC)
      {"", "this is not JSON at all", "2024-06-17"},
  };
  for (const Case& c : cases) {
    // Cleared so each case sees only its own request.
    server.clear_requests();
    server.reply(c.reply);
    EXPECT_EQ(m.engine().remember({.messages = "user: hello", .date = c.date}), kNothing);
    auto requests = server.requests(Endpoint::kChat);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].message("user"), fmt::format("Session date: {}\n\nConversation:\nuser: hello\n",
                                                        c.session_date));
  }
  // No case stored anything.
  EXPECT_EQ(m.count("causal_edges") + m.count("agent_facts"), 0);
  EXPECT_EQ(m.engine().graph_cache().writes_since_build(), 0u);
}

TEST(Remember, BlankPasteIsRefusedBeforeAnyModelCall) {
  FakeModelServer server;
  auto env = server.use_for_models();
  RecordMemory m;
  // White space alone gives no turns.
  EXPECT_EQ(m.engine().remember({.messages = " \n\t\n"}), "❌ No messages to remember. Paste conversation text.");
  EXPECT_EQ(server.request_count(Endpoint::kChat), 0u);
}

TEST(Remember, SameFactTwiceIsOneRowReportedBothTimes) {
  FakeModelServer server;
  auto env = server.use_for_models();
  server.set_default_reply(R"([{"kind": "preference", "text": "Bob likes dark mode"}])");
  RecordMemory m;
  for (int i = 0; i < 2; ++i) {
    // The second extraction lands on the existing row, yet both answers report one fact.
    EXPECT_EQ(m.engine().remember({.messages = "bob: dark mode please", .date = "2024-06-01"}),
              "✅ Extracted 1 memories: 1 facts, 0 causal edges, 0 episodes\n  [preference] Bob likes dark mode");
  }
  EXPECT_EQ(m.count("agent_facts"), 1);
  // A write is counted per successful call, even when the row already existed.
  EXPECT_EQ(m.engine().graph_cache().writes_since_build(), 2u);
}

TEST(Remember, WithoutModelKeepsOneRawEdge) {
  auto env = models_off();
  RecordMemory m;
  std::string paste;
  while (paste.size() < 1200 * 2) paste += "ü: we should cache the token\n";  // two bytes for ü
  // Each line is 29 characters in 30 bytes, so the paste runs far past 500 characters.
  EXPECT_EQ(m.engine().remember({.messages = paste, .date = "2024-01-01"}),
            "✅ Stored raw (no LLM for extraction). Set QUORVANE_LLM_API for auto-extraction.");
  // SQLite's length counts characters in text, so 500 shows the cut is by character.
  EXPECT_EQ(m.rows("SELECT ce.relation, ce.confidence, ce.discovered_by, ce.task_tag, ce.event_time, "
                   "ce.outcome_polarity, ct.text, length(cf.text) FROM causal_edges ce "
                   "JOIN chunks cf ON cf.id = ce.from_id JOIN chunks ct ON ct.id = ce.to_id"),
            (Rows{"caused|0.3|temporal|remember|" + kRecordNowText + "|NULL|remember (no LLM available, stored raw)|500"}));
  // The first 30 characters are the whole first line, newline included, plus the next line's "ü".
  EXPECT_EQ(m.rows("SELECT substr(cf.text, 1, 30) FROM causal_edges ce JOIN chunks cf ON cf.id = ce.from_id"),
            (Rows{"ü: we should cache the token\nü"}));
  // The raw path counts no write.
  EXPECT_EQ(m.engine().graph_cache().writes_since_build(), 0u);
}

TEST(Remember, ReadOnlyStoreAnswersFailureWithAndWithoutModel) {
  {
    auto env = models_off();
    RecordMemory m;
    test::make_read_only(m.store());
    // The raw path reports the store's error under the "Failed" prefix.
    EXPECT_EQ(m.engine().remember({.messages = "hello"}), "❌ Failed: attempt to write a readonly database");
    EXPECT_EQ(m.count("causal_edges") + m.count("chunks"), 0);
  }
  FakeModelServer server;
  auto env = server.use_for_models();
  // A fact item and a causal item; both fail, and the fact's episode fallback fails too.
  server.set_default_reply(R"([{"kind": "fact", "text": "a"}, {"kind": "causal", "text": "b", "decision": "c"}])");
  RecordMemory m;
  test::make_read_only(m.store());
  // With every store refused, nothing is stored and the last error is reported.
  EXPECT_EQ(m.engine().remember({.messages = "hello"}), "❌ Failed: attempt to write a readonly database");
  EXPECT_EQ(m.count("causal_edges") + m.count("chunks") + m.count("agent_facts") + m.count("bm25_index"), 0);
  // Neither failed call counted a write.
  EXPECT_EQ(m.engine().graph_cache().writes_since_build(), 0u);
}

}  // namespace
}  // namespace quorvane::memory
