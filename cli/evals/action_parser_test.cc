/*
 * Checks parse_agent_action through tables of replies. One table pairs replies with the action
 * variant they must yield, covering fenced, prose-wrapped, nested, escaped and duplicate-member
 * cases. Another pairs bad replies with their exact error text, and a last test feeds deeply
 * nested brackets to confirm an error comes back. Expected actions are compared with the variants'
 * defaulted equality, so every member must match exactly, untrimmed spaces included.
 */
#include "cli/evals/action_parser.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvane::cli::evals {
namespace {

TEST(ActionParserTest, ParsesActions) {
  struct Case {
    std::string reply;
    AgentAction expected;
  };
  const Case cases[] = {
      {R"({"action":"run_command","cmd":"ls -la"})", RunCommand{"ls -la"}},
      {"  \n{\"action\":\"finish\"}\n ", Finish{}},
      {R"({"action":"finish_task"})", Finish{}},
      {R"({"action":"search_memory","query":"proxy github"})", SearchMemory{"proxy github"}},
      {R"({"action":"record_memory","decision":"d","outcome":"o"})", RecordMemory{"d", "o"}},
      {R"({"action":"intervention_query","query":"git fetch"})", InterventionQuery{"git fetch"}},
      // Prose around the object.
      {"I will list files.\n{\"action\":\"run_command\",\"cmd\":\"ls\"} Done.", RunCommand{"ls"}},
      // Fences with and without json, and a fence at the end only.
      {"```json\n{\"action\":\"run_command\",\"cmd\":\"a\"}\n```", RunCommand{"a"}},
      {"```\n{\"action\":\"run_command\",\"cmd\":\"b\"}\n```", RunCommand{"b"}},
      {"{\"action\":\"run_command\",\"cmd\":\"c\"}\n```", RunCommand{"c"}},
      // Only the first of two objects.
      {R"({"action":"run_command","cmd":"first"} {"action":"finish"})", RunCommand{"first"}},
      // A "}" inside a string and an escaped quotation mark do not end anything.
      {R"({"action":"run_command","cmd":"echo }"})", RunCommand{"echo }"}},
      {R"({"action":"run_command","cmd":"echo \"}\" {"})", RunCommand{"echo \"}\" {"}},
      // Nested objects, extra members, member texts untrimmed.
      {R"({"action":"run_command","cmd":" ls ","reason":"look","meta":{"a":{"b":1}}})", RunCommand{" ls "}},
      // A later duplicate member replaces the earlier one.
      {R"({"action":"finish","action":"search_memory","query":"q"})", SearchMemory{"q"}},
  };
  for (const Case& c : cases) {
    auto r = parse_agent_action(c.reply);
    // ASSERT stops the loop at the first reply that fails to parse and prints that reply with its
    // error text.
    ASSERT_TRUE(r.ok()) << c.reply << " -> " << r.error().what();
    EXPECT_EQ(*r, c.expected) << c.reply;
  }
}

TEST(ActionParserTest, ErrorTexts) {
  struct Case {
    std::string reply;
    std::string error;
  };
  // Brace balance decides which error appears. An unclosed object gives "no JSON object found",
  // while a balanced but malformed one, marked by an empty expected text, reaches the JSON parser.
  // A non-string value counts as a missing member, and action names are case-sensitive.
  const Case cases[] = {
      {"", "no JSON object found"},
      {"I am done.", "no JSON object found"},
      {R"({"action":"finish")", "no JSON object found"},
      {"```", "no JSON object found"},
      {R"({"action":"finish" "x"})", ""},  // prefix check below
      {R"({"cmd":"ls"})", R"(missing "action" field)"},
      {R"({"action":3})", R"(missing "action" field)"},
      {R"({"action":"run_command"})", R"(run_command missing "cmd")"},
      {R"({"action":"run_command","cmd":7})", R"(run_command missing "cmd")"},
      {R"({"action":"search_memory","q":"x"})", R"(search_memory missing "query")"},
      {R"({"action":"record_memory","decision":"d"})", R"(record_memory missing "decision"/"outcome")"},
      {R"({"action":"record_memory","outcome":"o"})", R"(record_memory missing "decision"/"outcome")"},
      {R"({"action":"intervention_query","query":null})", R"(intervention_query missing "query")"},
      {R"({"action":"Finish"})", "unknown action: Finish"},
      {R"({"action":"run"})", "unknown action: run"},
  };
  for (const Case& c : cases) {
    auto r = parse_agent_action(c.reply);
    ASSERT_FALSE(r.ok()) << c.reply;
    // For these cases only the "invalid JSON: " prefix and a non-empty parser message after it are
    // checked, because the parser's own wording is not fixed by these tests.
    if (c.error.empty()) {
      EXPECT_TRUE(r.error().what().starts_with("invalid JSON: ")) << r.error().what();
      EXPECT_GT(r.error().what().size(), std::string("invalid JSON: ").size());
    } else {
      EXPECT_EQ(r.error().what(), c.error) << c.reply;
    }
  }
}

TEST(ActionParserTest, DeepNestingIsAnErrorNotACrash) {
  // Square brackets are not braces, so first_object hands the whole object of about 200,000
  // characters to the JSON parser. The test requires an error result from that deep nesting.
  const std::string deep = "{\"action\":\"finish\",\"x\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  auto r = parse_agent_action(deep);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().what().starts_with("invalid JSON: "));
}

}  // namespace
}  // namespace quorvane::cli::evals
