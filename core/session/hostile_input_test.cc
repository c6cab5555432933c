// Session logs are outside input: every reader must turn damaged or hostile
// files into a skipped line or a clear error, never a crash or a hang.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "core/session/parsed_session.h"
#include "core/session/session_test_util.h"
#include "tests/support/temp_dir.h"

namespace quorvane::session {
namespace {

using test::write_file;

// How to write one call and its result in each agent's log format.
struct LogFormat {
  AgentKind kind;
  std::function<std::string(std::string_view id)> call;
  std::function<std::string(std::string_view id, std::string_view text)> result;
};

const LogFormat kFormats[] = {
    {AgentKind::kGrok,
     [](std::string_view id) {
       return R"({"type":"assistant","tool_calls":[{"id":")" + std::string(id) + R"(","name":"t","arguments":""}]})";
     },
     [](std::string_view id, std::string_view text) {
       return R"({"type":"tool","tool_call_id":")" + std::string(id) + R"(","content":")" + std::string(text) + "\"}";
     }},
    {AgentKind::kClaude,
     [](std::string_view id) {
       return R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":")" + std::string(id) +
              R"(","name":"t"}]}})";
     },
     [](std::string_view id, std::string_view text) {
       return R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":")" + std::string(id) +
              R"(","content":")" + std::string(text) + "\"}]}}";
     }},
    {AgentKind::kKimi,
     [](std::string_view id) {
       return R"({"type":"message","message":{"role":"assistant","content":[{"type":"toolCall","id":")" +
              std::string(id) + R"(","name":"t"}]}})";
     },
     [](std::string_view, std::string_view text) {
       return R"({"type":"message","message":{"role":"toolResult","content":")" + std::string(text) + "\"}}";
     }},
    {AgentKind::kCodex,
     [](std::string_view id) {
       return R"({"type":"response_item","payload":{"type":"function_call","name":"t","call_id":")" +
              std::string(id) + "\"}}";
     },
     [](std::string_view id, std::string_view text) {
       return R"({"type":"response_item","payload":{"type":"function_call_output","call_id":")" + std::string(id) +
              R"(","output":")" + std::string(text) + "\"}}";
     }},
};

void PrintTo(const LogFormat& f, std::ostream* os) { *os << agent_kind_name(f.kind); }

class HostileInputTest : public ::testing::TestWithParam<LogFormat> {
 protected:
  // Where the log goes, and the source that names it.
  std::filesystem::path log_path() const {
    return GetParam().kind == AgentKind::kGrok ? dir_.file("chat_history.jsonl") : dir_.file("log.jsonl");
  }
  Result<ParsedSession> parse() const {
    const bool is_file = GetParam().kind != AgentKind::kGrok;
    return session_parser(GetParam().kind).parse({is_file ? log_path() : std::filesystem::path(dir_.path()), is_file});
  }
  quorvane::test::TempDir dir_;
};

TEST_P(HostileInputTest, HugeLinesAndDeepNestingAreReadOrSkipped) {
  const LogFormat& f = GetParam();
  const std::string big(8 << 20, 'x');
  std::string deep = R"({"type":"assistant","message":{"content":)";
  deep += std::string(10000, '[') + std::string(10000, ']') + "}}";
  std::string unbalanced = R"({"type":"assistant","tool_calls":)" + std::string(200000, '[');
  write_file(log_path(), test::jsonl({f.call("c1"), f.result("c1", big), deep, unbalanced, f.call("c2")}));

  auto parsed = parse();
  ASSERT_TRUE(parsed.ok()) << parsed.error().chain();
  ASSERT_EQ(parsed->tool_calls.size(), 2u);
  EXPECT_EQ(parsed->tool_calls[1].id, "c2");
  ASSERT_EQ(parsed->results.count("c1"), 1u);
  EXPECT_EQ(result_value_text(parsed->results.at("c1")).size(), big.size());
}

TEST_P(HostileInputTest, TruncatedFileKeepsWholeLines) {
  const LogFormat& f = GetParam();
  const std::string whole = test::jsonl({f.call("c1"), f.result("c1", "caf\xC3\xA9 ok")});
  // Cut inside the JSON of the last line, even between the two bytes of "é":
  // that line is skipped, the rest is read.
  for (std::size_t cut : {whole.find("caf") + 2, whole.find("\xC3\xA9") + 1}) {
    write_file(log_path(), whole.substr(0, cut));
    auto parsed = parse();
    ASSERT_TRUE(parsed.ok()) << parsed.error().chain();
    EXPECT_EQ(parsed->tool_calls.size(), 1u);
    EXPECT_TRUE(parsed->results.empty());
  }
}

// One bad byte, or a lone surrogate escape left by a writer that cut a
// string inside a pair, costs one character, never the line or the session.
TEST_P(HostileInputTest, InvalidUtf8AndLoneSurrogatesAreReadAsReplacementCharacters) {
  const LogFormat& f = GetParam();
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},
      {"cut \\ud83d", "cut \xEF\xBF\xBD"},
      {"pair \\ud83d\\ude00", "pair \xF0\x9F\x98\x80"},
  };
  for (const auto& [written, read] : cases) {
    SCOPED_TRACE(written);
    write_file(log_path(), test::jsonl({f.call("c1"), f.result("c1", written), f.call("c2")}));
    auto parsed = parse();
    ASSERT_TRUE(parsed.ok()) << parsed.error().chain();
    EXPECT_EQ(parsed->tool_calls.size(), 2u);
    ASSERT_EQ(parsed->results.count("c1"), 1u);
    EXPECT_EQ(result_value_text(parsed->results.at("c1")), read);
  }
}

TEST_P(HostileInputTest, FileCutAndRemovedDuringTheParseNeverCrashes) {
  const LogFormat& f = GetParam();
  std::string text;
  for (int i = 0; i < 40000; ++i) text += f.call(std::to_string(i)) + "\n";
  write_file(log_path(), text);
  std::atomic<bool> started{false};
  std::thread vandal([&] {
    while (!started.load()) std::this_thread::yield();
    ASSERT_EQ(::truncate(log_path().c_str(), static_cast<off_t>(text.size() / 3)), 0);
    std::filesystem::remove(log_path());
  });
  started = true;
  auto parsed = parse();
  vandal.join();
  // Depending on timing: the whole file, a shorter file, or "not found".
  if (parsed.ok()) {
    EXPECT_LE(parsed->tool_calls.size(), 40000u);
  } else {
    EXPECT_FALSE(parsed.error().what().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(AllReaders, HostileInputTest, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(agent_kind_name(info.param.kind)); });

}  // namespace
}  // namespace quorvane::session
