#include "core/extraction/tool_call_extractor.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/session/session_test_util.h"
#include "core/util/text.h"
#include "tests/support/fixed_now.h"
#include "tests/support/log_capture.h"
#include "tests/support/store_fixture.h"

namespace quorvane::extraction {
namespace {

using Json = nlohmann::json;
using session::JsonValue;
using session::ParsedSession;
using session::ToolCallEntry;
using session::ToolCompletion;
using test::all_edges;
using test::FixedNow;
using test::in_memory_store;
using test::LogCapture;

constexpr std::int64_t kToolCallNow = 1'700'000'000;
constexpr std::int64_t k0800Utc = 1'741'075'200;  // 2025-03-04T08:00:00Z

void add_call(ParsedSession& s, std::string id, std::string name, std::string args,
              std::optional<JsonValue> result = std::nullopt) {
  if (result) s.results[id] = *result;
  s.tool_calls.push_back({std::move(id), std::move(name), std::move(args)});
}

JsonValue text(std::string t) { return JsonValue::string(std::move(t)); }

struct ExpectedEdge {
  std::string decision;
  std::string outcome;
  double confidence;
  std::string tag;
  std::string discovered_by;
  std::int64_t event_time;
};

void expect_edges(const store::CausalStore& store, const std::vector<ExpectedEdge>& expected) {
  const auto edges = all_edges(store);
  ASSERT_EQ(edges.size(), expected.size());
  for (std::size_t i = 0; i < edges.size(); ++i) {
    SCOPED_TRACE(expected[i].decision);
    EXPECT_EQ(edges[i].from_text, expected[i].decision);
    EXPECT_EQ(edges[i].to_text, expected[i].outcome);
    EXPECT_EQ(edges[i].relation, "caused");
    EXPECT_DOUBLE_EQ(edges[i].confidence, expected[i].confidence);
    EXPECT_EQ(edges[i].task_tag, expected[i].tag);
    EXPECT_EQ(edges[i].discovered_by, expected[i].discovered_by);
    EXPECT_EQ(edges[i].event_time, expected[i].event_time);
    EXPECT_EQ(edges[i].outcome_polarity, std::nullopt);
    EXPECT_EQ(edges[i].context_text, std::nullopt);
    EXPECT_EQ(edges[i].influenced_by, std::nullopt);
  }
}

// One session that goes through every branch: observations with and without
// a failure in reach, state-changing calls with and without a result or a
// completion, every label, and completions that pair only by exact name.
TEST(RuleExtractor, MixedSessionCountersAndEdges) {
  FixedNow now(kToolCallNow);
  ParsedSession s;
  add_call(s, "c1", "Bash", R"({"command":"cargo test --all"})", text("running 3 tests\nerror: test foo failed"));
  add_call(s, "c2", "Edit", R"({"file_path":"src/main.rs","new_string":"b","old_string":"a"})",
           text("The file src/main.rs has been updated."));
  add_call(s, "c3", "Edit", R"({"file_path":"README.md"})", text("ok"));
  add_call(s, "c4", "Read", R"({"file_path":"/etc/hosts"})", text("127.0.0.1 localhost"));
  add_call(s, "c5", "Grep", R"({"pattern":"x"})", text("error: everywhere"));
  add_call(s, "c6", "Write", R"({"file_path":"/tmp/a"})");  // no result: not counted at all
  add_call(s, "c7", "read_write_file", R"({"path":"a"})", text("written"));
  add_call(s, "c8", "Bash", R"({"command":"ls"})", text(std::string(250, 'x') + "\nerror: too late"));
  add_call(s, "c9", "write", R"({"path":"notes.txt","content":"hello"})",
           text("File created successfully at notes.txt"));
  add_call(s, "c10", "search_replace", R"({"target_file":"a.py"})", text(""));
  add_call(s, "c11", "exec_command", "cd repository && git log", text("ok\r\nfatal: not a git repository"));
  s.completions = {
      {"Bash", "error", "2025-03-04T10:00:00+02:00"},
      {"edit", "error", "2025-01-01T00:00:00Z"},  // differs in case: pairs with nothing
      {"Edit", "success", "2025-03-04t08:01:00.250z"},
      {"write", "Error", "yesterday"},  // neither a failure nor a success status
      {"search_replace", "timeout", std::nullopt},
      {"exec_command", "success", "2025-03-04 08:00:00Z"},
  };
  const auto completions_before = s.completions;

  auto store = in_memory_store();
  const RuleExtractStats stats = extract_tool_call_edges(store, s);
  EXPECT_EQ(stats, (RuleExtractStats{.calls_seen = 11,
                                     .pairs = 6,
                                     .edges_inserted = 6,
                                     .skipped = 4,
                                     .high_confidence = 2,
                                     .llm_inferred_pairs = 2}));
  EXPECT_EQ(s.completions, completions_before);  // the extractor works on a copy

  expect_edges(store, {
      // "error:" in reach and status "error"; the piece "test" confirms.
      {"Bash(cargo test --all)", "running 3 tests\nerror: test foo failed", 0.8, "testing", "rule", k0800Utc},
      // Clean, success status, "main.rs" confirms.
      {"Edit(src/main.rs)", "The file src/main.rs has been updated.", 0.55, "code-edit", "llm_inferred",
       k0800Utc + 60},
      // The one "Edit" completion went to c2: no status, the current time.
      {"Edit(README.md)", "ok", 0.3, "code-edit", "temporal", kToolCallNow},
      // No detail key: the byte-smallest key's value; "created" confirms a write.
      {"write(hello)", "File created successfully at notes.txt", 0.5, "code-edit", "llm_inferred", kToolCallNow},
      // Failure status with an empty result.
      {"search_replace(a.py)", "", 0.65, "code-edit", "rule", kToolCallNow},
      // Not JSON: the raw text is the detail, and its piece "repository" confirms; the
      // marker follows a CRLF line; a failure word beats the success status.
      {"exec_command(cd repository && git log)", "ok\r\nfatal: not a git repository", 0.8, "vcs", "rule",
       k0800Utc},
  });
}

// Every call with a result takes its completion, a skipped observation too,
// so that the next call of the same tool finds its own. Completions that name
// their call's id go to that call alone; those without an id go to the next
// call of the tool's name.
TEST(RuleExtractor, CompletionsPairByCallIdWhereTheyHaveOne) {
  FixedNow now(kToolCallNow);
  struct Case {
    std::string_view what;
    std::optional<std::string> first_id, second_id;
    std::string discovered_by;
    double confidence;
    std::int64_t event_time;
  };
  const Case cases[] = {
      // b1 takes the first completion, b2 the second: its error status and its time.
      {"by name", std::nullopt, std::nullopt, "rule", 0.65, k0800Utc + 5},
      {"by id", "b1", "b2", "rule", 0.65, k0800Utc + 5},
      // An id that matches no call is never taken by name; the completion
      // without an id goes to the first call of its tool, b1.
      {"stray id", "zz", std::nullopt, "rule", 0.65, kToolCallNow},
      {"no own completion", "b1", "zz", "rule", 0.65, kToolCallNow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ParsedSession s;
    add_call(s, "b1", "Bash", R"({"command":"ls"})", text("a.txt"));                  // clean: skipped
    add_call(s, "b2", "Bash", R"({"command":"git push"})", text("fatal: no remote"));  // a failure: an edge
    s.completions = {{"Bash", "success", "2025-03-04T08:00:00Z", c.first_id},
                     {"Bash", "error", "2025-03-04T08:00:05Z", c.second_id}};
    auto store = in_memory_store();
    EXPECT_EQ(extract_tool_call_edges(store, s).pairs, 1u);
    const auto edges = all_edges(store);
    ASSERT_EQ(edges.size(), 1u);
    EXPECT_EQ(edges[0].discovered_by, c.discovered_by);
    EXPECT_DOUBLE_EQ(edges[0].confidence, c.confidence);
    EXPECT_EQ(edges[0].event_time, c.event_time);
  }
}

TEST(RuleExtractor, EmptySessionAndCallsWithoutResults) {
  auto store = in_memory_store();
  EXPECT_EQ(extract_tool_call_edges(store, ParsedSession{}), RuleExtractStats{});

  ParsedSession s;
  add_call(s, "a", "Write", "{}");
  add_call(s, "b", "Edit", "{}");
  s.completions = {{"Write", "success", std::nullopt}};
  EXPECT_EQ(extract_tool_call_edges(store, s), (RuleExtractStats{.calls_seen = 2}));
  EXPECT_TRUE(all_edges(store).empty());
}

TEST(RuleExtractor, FailedWritesAreLoggedAndStillCounted) {
  auto store = in_memory_store();
  test::refuse_edge_writes(store);
  ParsedSession s;
  add_call(s, "a", "Bash", R"({"command":"make"})", text("make: error: no rule"));  // rule 0.8 ("make")
  add_call(s, "b", "Edit", R"({"file_path":"x.rs"})", text("The file x.rs was changed"));  // llm_inferred 0.5
  LogCapture warnings;
  const auto stats = extract_tool_call_edges(store, s);
  EXPECT_EQ(stats, (RuleExtractStats{.calls_seen = 2, .pairs = 2, .high_confidence = 1, .llm_inferred_pairs = 1}));
  ASSERT_EQ(warnings.warnings().size(), 2u);
  for (const auto& e : warnings.warnings()) {
    EXPECT_EQ(e.target, "quorvane::extractor");
    EXPECT_TRUE(e.message.starts_with("Failed to insert edge: ")) << e.message;
    EXPECT_NE(e.message.find("edges refused"), std::string::npos) << e.message;
  }
}

// The Claude fixture log through its reader: two state-changing calls under
// one id share the later result; observations with clean output are skipped.
TEST(RuleExtractor, ClaudeFixtureLog) {
  FixedNow now(kToolCallNow);
  const ParsedSession s =
      test::parse_ok(session::AgentKind::kClaude, test::session_fixture_dir() / "claude.jsonl");
  auto store = in_memory_store();
  EXPECT_EQ(extract_tool_call_edges(store, s),
            (RuleExtractStats{.calls_seen = 5, .pairs = 2, .edges_inserted = 2, .skipped = 3}));
  expect_edges(store, {
      {R"(Edit({"x":"tab\there","y":"é"}))", "done", 0.3, "code-edit", "temporal", kToolCallNow},
      {"Write(null)", "done", 0.4, "code-edit", "temporal", kToolCallNow},
  });
}

TEST(RuleExtractor, DecisionTextDetail) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"command":"ls -la"})", "Bash(ls -la)"},
      // Preference order of the detail keys, whatever the member order.
      {R"({"file_path":"a.rs","command":"make"})", "Bash(make)"},
      {R"({"prompt":"p","target_directory":"d"})", "Bash(d)"},
      // No detail key: the member whose key sorts first, as compact JSON when not a string.
      {R"({"zeta":1,"alpha":[2]})", "Bash([2])"},
      {R"({"b":"x","B":{"k":true}})", R"(Bash({"k":true}))"},
      {R"({"command":{"argv":["a", "b"]}})", R"(Bash({"argv":["a","b"]}))"},
      // A member named twice keeps its last value.
      {R"({"command":"one","command":"two"})", "Bash(two)"},
      // Anything but an object with members: the raw text.
      {"not json", "Bash(not json)"},
      {"{}", "Bash({})"},
      {R"(["ls"])", R"(Bash(["ls"]))"},
      {R"("ls")", R"(Bash("ls"))"},
      {"", "Bash()"},
      {R"({"command":"ls"} trailing)", R"(Bash({"command":"ls"} trailing))"},
      // 50 characters stay; 51 are cut to 50 and "...".
      {R"({"command":")" + std::string(50, 'a') + R"("})", "Bash(" + std::string(50, 'a') + ")"},
      {R"({"command":")" + std::string(51, 'a') + R"("})", "Bash(" + std::string(50, 'a') + "...)"},
  };
  for (const auto& [args, expected] : cases) {
    EXPECT_EQ(tool_call_decision_text({"id", "Bash", std::string(args)}), expected) << args;
  }
  // Characters, not bytes: 60 three-byte characters are cut to 50.
  std::string cjk;
  for (int i = 0; i < 60; ++i) cjk += "語";
  std::string cut;
  for (int i = 0; i < 50; ++i) cut += "語";
  EXPECT_EQ(tool_call_decision_text({"id", "Bash", R"({"command":")" + cjk + R"("})"}), "Bash(" + cut + "...)");
  EXPECT_EQ(tool_call_decision_text({"id", "Edit", R"({"file_path":")" + cjk + R"("})"}), "Edit(..." + cut + ")");
}

// A path keeps its file name: a path detail of more than 50 characters is
// shortened from the left. A patch, applied by a custom tool or through the
// shell, names the files it changes.
TEST(RuleExtractor, DecisionTextOfPathsAndPatches) {
  const std::string home = "/home/USER/projects/spotter/packages/spotter-a0y";
  const std::string patch = "*** Begin Patch\n*** Update File: src/config.rs\n@@\n-a\n+b\n*** End Patch\n";
  const std::string two_files =
      "*** Begin Patch\n*** Add File: docs/a.md\n+x\n*** Delete File: old.md\n*** Update File: docs/a.md\n*** "
      "End Patch";
  auto quoted = [](const std::string& text) { return Json(text).dump(); };
  struct Case {
    std::string name;
    std::string arguments;
    std::string decision;
  };
  const Case cases[] = {
      {"Edit", R"({"file_path":")" + home + R"(/src/rendering/error_rendering.ts","old_string":"a"})",
       "Edit(...kages/spotter-a0y/src/rendering/error_rendering.ts)"},
      {"Write", R"({"file_path":")" + home + R"(/src/index.ts"})", "Write(...projects/spotter/packages/spotter-a0y/src/index.ts)"},
      {"read_file", R"({"target_file":")" + std::string(49, 'd') + R"(/x.py"})", "read_file(..." + std::string(45, 'd') + "/x.py)"},
      {"list_dir", R"({"target_directory":")" + std::string(50, 'd') + R"("})", "list_dir(" + std::string(50, 'd') + ")"},
      // Commands and other details keep their start.
      {"Bash", R"({"command":"cat )" + home + R"(/src/index.ts"})", "Bash(cat /home/USER/projects/spotter/packages/spotter-a...)"},
      {"Edit", R"({"path":")" + home + R"(/src/index.ts"})", "Edit(/home/USER/projects/spotter/packages/spotter-a0y/s...)"},
      // Codex's apply_patch: as a custom tool (the raw patch), as a function (its "input").
      {"apply_patch", patch, "apply_patch(src/config.rs)"},
      {"apply_patch", R"({"input":)" + quoted(patch) + "}", "apply_patch(src/config.rs)"},
      {"apply_patch", two_files, "apply_patch(docs/a.md, old.md)"},
      {"apply_patch", "*** Begin Patch\n*** End Patch", "apply_patch(*** Begin Patch\n*** End Patch)"},
      // Through the shell: the script of a shell's -c or -lc, or apply_patch's own arguments.
      {"shell", R"({"command":["bash","-lc",)" + quoted("apply_patch <<'EOF'\n" + patch + "EOF\n") + "]}",
       "shell(src/config.rs)"},
      {"shell", R"({"command":["apply_patch",)" + quoted(patch) + "]}", "shell(src/config.rs)"},
      {"exec_command", R"({"cmd":)" + quoted("  apply_patch <<'EOF'\n" + patch + "EOF") + "}",
       "exec_command(src/config.rs)"},
      {"shell", R"({"command":["bash","-lc",)" + quoted("apply_patch <<'EOF'\n*** Update File: " + home +
                                                       "/src/rendering/error_rendering.ts\nEOF") + "]}",
       "shell(...kages/spotter-a0y/src/rendering/error_rendering.ts)"},
      // A script that only mentions apply_patch is a command like any other.
      {"shell", R"({"command":["bash","-lc","grep -rn apply_patch src"]})",
       R"(shell(["bash","-lc","grep -rn apply_patch src"]))"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tool_call_decision_text({"id", c.name, c.arguments}), c.decision) << c.arguments;
  }
}

TEST(RuleExtractor, TaskTags) {
  const std::tuple<std::string_view, std::string_view, std::string_view> cases[] = {
      {"Bash", R"({"command":"make build-test"})", "testing"},  // rows are tried in order
      {"NotebookEdit", "{}", "code-edit"},
      {"Read", R"({"file_path":"/home/me/notes.txt"})", "general"},
      {"Bash", R"({"command":"cargo check"})", "build"},
      {"Bash", R"({"command":"GIT STATUS"})", "vcs"},  // lower-cased first
      {"exec", R"({"command":"docker ps"})", "deploy"},
      {"search_tool", "{}", "search"},
      {"Bash", R"({"command":"rg TODO | wc"})", "general"},
  };
  for (const auto& [name, args, tag] : cases) EXPECT_EQ(tool_call_task_tag(name, args), tag) << name << " " << args;
}

TEST(RuleExtractor, ToolResultConfirms) {
  const std::tuple<std::string_view, std::string_view, bool> cases[] = {
      {"Edit(src/main.rs)", "patched MAIN.RS", true},  // only "main.rs" is long enough
      {"Edit(src/main.rs)", "patched src", false},
      {"Edit(src/main.rs", "main.rs", false},  // no closing parenthesis: only the rows below
      {"Edit)main.rs(", "main.rs", false},
      {"Bash(grün-über)", "GRÜN-ÜBER done", true},  // Unicode letters, lower-cased
      {"Bash(a,b;cd)", "abcd", false},
      {"Bash(f(x) && tail)", "tail -f", true},  // between the first "(" and the last ")"
      {"write(x)", "file written", true},
      {"write(x)", "FILE saved", true},  // "file " after lower-casing
      {"Write(x)", "Created", true},
      {"search_replace(x)", "has been Replaced", true},
      {"run_terminal_command(x)", "stderr: none", true},
      {"spawn_subagent(x)", "task completed", true},
      {"spawn_subagent(x)", "written", false},
      {"Edit(x)", "updated", false},
  };
  for (const auto& [decision, result, expected] : cases) {
    EXPECT_EQ(tool_result_confirms(decision, result), expected) << decision << " / " << result;
  }
}

TEST(RuleExtractor, MutatingToolTokens) {
  // The agents' own edit tools add no words here.
  EXPECT_EQ(mutating_tool_tokens(), (std::set<std::string>{"create", "delete", "edit", "gen", "image", "notebookedit",
                                                           "replace", "scheduler", "search", "spawn", "subagent",
                                                           "write"}));
}

// How the extractor classifies a tool name, read from what it does with a
// clean result (only a state-changing call gives an edge) and with a failure
// (an observation gives one too).
std::string kind_of(const std::string& name) {
  auto edges_for = [&](const std::string& result) {
    ParsedSession s;
    add_call(s, "id", name, R"({"command":"x"})", text(result));
    auto store = in_memory_store();
    return extract_tool_call_edges(store, s).pairs;
  };
  if (edges_for("ok") == 1) return "edit";
  return edges_for("error: boom") == 1 ? "command" : "other";
}

TEST(RuleExtractor, ToolNamesOfRealAgents) {
  FixedNow now(kToolCallNow);
  const std::pair<std::string, std::string_view> cases[] = {
      {"shell", "command"},             // Codex
      {"bash", "command"},              // pi/OpenClaw
      {"run_terminal_cmd", "command"},  // Grok
      {"Bash", "command"},
      {"edit", "edit"},  // pi/OpenClaw
      {"edit_file", "edit"},
      {"MultiEdit", "edit"},    // Claude
      {"apply_patch", "edit"},  // Codex, as a custom tool call
      {"Write", "edit"},
      {"write_file", "edit"},   // the word stands between separators
      {"mcp__fs__edit", "edit"},
      {"TodoWrite", "other"},   // "Write" only inside another word
      {"Rewrite", "other"},
      {"editor", "other"},
      {"Edit2", "other"},
      {"read_write_file", "command"},  // an observation name wins
  };
  for (const auto& [name, kind] : cases) EXPECT_EQ(kind_of(name), kind) << name;
}

// Where the completion's status is the log's own (Claude's is_error, a Codex
// exit code, pi's isError, Grok's outcome), it alone says whether the call
// failed: failure words in a successful result, and failure markers in a
// successful command's output, no longer make a failure, and a failed
// command is a failure without any marker. Where the log gives no status (or
// one of no known meaning), the words and markers decide as before.
TEST(RuleExtractor, StatusFromTheLogDecides) {
  FixedNow now(kToolCallNow);
  struct Case {
    std::string_view what;
    std::string name;
    std::string args;
    std::string result;
    std::string status;
    bool from_log;
    std::string discovered_by;  // empty: no edge
    double confidence;
  };
  const Case cases[] = {
      {"a Read of a file full of error words", "Read", R"({"file_path":"/src/errors.ts"})",
       "export class LoadError extends Error {}\n  error: E;", "success", true, "", 0},
      {"the same without the log's status", "Read", R"({"file_path":"/src/errors.ts"})",
       "export class LoadError extends Error {}\n  error: E;", "success", false, "rule", 0.65},
      {"sed over a source file", "shell", R"({"command":["bash","-lc","sed -n 1,80p src/parse.ts"]})",
       "type Result = { ok: T } | { error: E };", "success", true, "", 0},
      {"a failed command without a marker", "Bash", R"({"command":"git push"})", "Exit code 128", "error", true,
       "rule", 0.65},
      {"a successful Write of a file that holds Error", "Write", R"({"file_path":"/src/render/error_rendering.ts"})",
       "File created successfully at: /src/render/error_rendering.ts", "success", true, "llm_inferred", 0.55},
      {"the same without the log's status", "Write", R"({"file_path":"/src/render/error_rendering.ts"})",
       "File created successfully at: /src/render/error_rendering.ts", "success", false, "rule", 0.8},
      {"a failed Edit", "Edit", R"({"file_path":"/src/a.ts"})", "String to replace not found in file.", "error",
       true, "rule", 0.65},
      {"a Grok outcome of no known meaning", "Edit", R"({"file_path":"/src/a.ts"})", "merge conflict", "Timeout",
       true, "rule", 0.65},
      {"a Grok timeout", "run_terminal_cmd", R"({"command":"make"})", "make: still compiling", "timeout", true, "rule",
       0.8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ParsedSession s;
    add_call(s, "id", c.name, c.args, text(c.result));
    s.completions.push_back({c.name, c.status, std::nullopt, "id", c.from_log});
    auto store = in_memory_store();
    const RuleExtractStats stats = extract_tool_call_edges(store, s);
    const auto edges = all_edges(store);
    if (c.discovered_by.empty()) {
      EXPECT_TRUE(edges.empty());
      EXPECT_EQ(stats.skipped, 1u);
      continue;
    }
    ASSERT_EQ(edges.size(), 1u);
    EXPECT_EQ(edges[0].discovered_by, c.discovered_by);
    EXPECT_DOUBLE_EQ(edges[0].confidence, c.confidence);
  }
}

// Codex 0.40 applies patches as shell calls: they are edits, with the
// patched file as the detail; a refused patch is a failed edit.
TEST(RuleExtractor, ShellApplyPatchIsAnEdit) {
  FixedNow now(kToolCallNow);
  const std::string patch_command = R"({"command":["bash","-lc","apply_patch <<'EOF'\n*** Begin Patch\n*** )"
                                    R"(Update File: src/config.rs\n@@\n-a\n+b\n*** End Patch\nEOF\n"]})";
  ParsedSession s;
  add_call(s, "p1", "shell", patch_command, text("Success. Updated the following files:\nM src/config.rs\n"));
  add_call(s, "p2", "shell", patch_command, text("patch rejected by user"));
  s.completions = {{"shell", "success", "2025-03-04T08:00:00Z", "p1", true},
                   {"shell", "error", "2025-03-04T08:00:05Z", "p2", true}};
  auto store = in_memory_store();
  EXPECT_EQ(extract_tool_call_edges(store, s),
            (RuleExtractStats{.calls_seen = 2, .pairs = 2, .edges_inserted = 2, .llm_inferred_pairs = 1}));
  expect_edges(store, {
      {"shell(src/config.rs)", "Success. Updated the following files:\nM src/config.rs\n", 0.55, "general",
       "llm_inferred", k0800Utc},
      {"shell(src/config.rs)", "patch rejected by user", 0.65, "general", "rule", k0800Utc + 5},
  });
}

TEST(RuleExtractor, LabelsFollowStatusAndResult) {
  FixedNow now(kToolCallNow);
  struct Case {
    std::string name;
    std::string result;
    std::optional<std::string> status;
    std::string discovered_by;
    double confidence;
  };
  const Case cases[] = {
      {"Edit", "", std::string("error"), "rule", 0.65},
      {"Edit", "", std::string("failure"), "rule", 0.65},
      {"Edit", "", std::string("Error"), "temporal", 0.3},  // statuses compare exactly
      {"Edit", "", std::string("success"), "temporal", 0.4},
      {"Edit", "", std::nullopt, "temporal", 0.3},
      {"Edit", "merge CONFLICT", std::string("success"), "rule", 0.65},  // a failure word wins over the status
      {"Edit", "path.rs updated", std::string("success"), "llm_inferred", 0.55},
      {"Edit", "path.rs exit code 1", std::nullopt, "rule", 0.8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result + " / " + c.status.value_or("(none)"));
    ParsedSession s;
    add_call(s, "id", c.name, R"({"file_path":"path.rs"})", text(c.result));
    if (c.status) s.completions.push_back({c.name, *c.status, std::nullopt});
    auto store = in_memory_store();
    EXPECT_EQ(extract_tool_call_edges(store, s).edges_inserted, 1u);
    const auto edges = all_edges(store);
    ASSERT_EQ(edges.size(), 1u);
    EXPECT_EQ(edges[0].discovered_by, c.discovered_by);
    EXPECT_DOUBLE_EQ(edges[0].confidence, c.confidence);
  }
}

TEST(RuleExtractor, ResultTextsAndOutcomeLength) {
  FixedNow now(kToolCallNow);
  ParsedSession s;
  add_call(s, "arr", "Edit", "{}", *JsonValue::parse(R"(["a", 1, "b"])"));
  add_call(s, "obj", "Edit", "{}", *JsonValue::parse(R"({"z":1,"a":[true]})"));
  std::string long_result;
  for (int i = 0; i < 300; ++i) long_result += "é";
  add_call(s, "long", "Edit", "{}", text(long_result));
  auto store = in_memory_store();
  EXPECT_EQ(extract_tool_call_edges(store, s).edges_inserted, 3u);
  const auto edges = all_edges(store);
  ASSERT_EQ(edges.size(), 3u);
  EXPECT_EQ(edges[0].to_text, "a b");
  EXPECT_EQ(edges[1].to_text, R"({"a":[true],"z":1})");
  EXPECT_EQ(edges[2].to_text, std::string(first_chars(long_result, 200)));
}

// Arguments come from logs: nesting far beyond any parser's comfort, or a
// very long text, must give a decision text, not a crash.
TEST(RuleExtractor, HostileArguments) {
  const std::string deep = std::string(200'000, '[') + std::string(200'000, ']');
  EXPECT_EQ(tool_call_decision_text({"id", "Edit", deep}), "Edit(" + std::string(50, '[') + "...)");
  const std::string deep_member = R"({"command":)" + std::string(129, '[') + std::string(129, ']') + "}";
  EXPECT_EQ(tool_call_decision_text({"id", "Edit", deep_member}), "Edit(" + deep_member.substr(0, 50) + "...)");
  const std::string ok_member = R"({"command":)" + std::string(127, '[') + std::string(127, ']') + "}";
  EXPECT_EQ(tool_call_decision_text({"id", "Edit", ok_member}), "Edit(" + std::string(50, '[') + "...)");

  const std::string huge = R"({"file_path":"big.txt","content":")" + std::string(4 << 20, 'x') + R"("})";
  EXPECT_EQ(tool_call_decision_text({"id", "Write", huge}), "Write(big.txt)");
  EXPECT_EQ(tool_call_task_tag("Write", huge), "code-edit");
}

}  // namespace
}  // namespace quorvane::extraction
