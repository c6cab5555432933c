// The command line as a user meets it: help, the configuration commands,
// exit statuses and the log formats.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "tests/e2e/quorvane_process.h"
#include "tests/support/files.h"

namespace quorvane::test {
namespace {

// Splits on newlines: a trailing newline adds no empty last element, and an empty text gives no
// lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream ss(text);
  for (std::string line; std::getline(ss, line);) lines.push_back(line);
  return lines;
}

// An initialize request and the initialized notification, one per line; with only these as input
// the server answers once and shuts down at end of input, as the log test below shows.
const char* kHandshake =
    "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":{\"protocolVersion\":\"2025-06-18\","
    "\"capabilities\":{},\"clientInfo\":{\"name\":\"t\",\"version\":\"1\"}}}\n"
    "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n";

TEST(CliTest, HelpPrintsTheMainUsage) {
  TempDir home;
  const std::string expected = read_file(source_file("tests/e2e/golden/help.txt"));
  // Pinning the golden file at 59 lines keeps an emptied or truncated file from passing the
  // comparison.
  ASSERT_EQ(lines_of(expected).size(), 59u);
  // Words after help are ignored: help stats x prints the same text.
  for (std::vector<std::string> args : {std::vector<std::string>{"help"}, {"-h"}, {"--help"}, {"help", "stats", "x"}}) {
    const RunResult r = run_quorvane(args, clean_env(home.path()));
    EXPECT_EQ(r.status, 0) << args[0];
    EXPECT_EQ(r.out, expected) << args[0];
    EXPECT_EQ(r.err, "");
  }
}

TEST(CliTest, ConfigurationCommands) {
  TempDir home;
  const auto env = clean_env(home.path());
  const std::string config = home.path() + "/.local/share/quorvane/config.json";

  RunResult r = run_quorvane({"config-path"}, env);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, config + "\n");

  // Two key lengths show the masking checked below: the 11-character sk-abcdefgh shows its first
  // four characters as sk-a***, the 5-character short shows only ***.
  r = run_quorvane({"setconfig", "QUORVANE_LLM_KEY=sk-abcdefgh", "QUORVANE_LLM_MODEL=m", "QUORVANE_EMBED_KEY=short"},
                   env);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "wrote 3 key(s) to " + config + "\n");
  // The file that holds the keys is readable and writable by its owner only.
  EXPECT_EQ(std::filesystem::status(config).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  r = run_quorvane({"getconfig"}, env);
  EXPECT_EQ(r.status, 0);
  // Keys print in a fixed order, not the order they were set, with unset ones marked (unset).
  EXPECT_EQ(r.out, "config file: " + config +
                       "\n"
                       "QUORVANE_EMBED_API=(unset)\n"
                       "QUORVANE_EMBED_KEY=***\n"
                       "QUORVANE_EMBED_MODEL=(unset)\n"
                       "QUORVANE_LLM_API=(unset)\n"
                       "QUORVANE_LLM_KEY=sk-a***\n"
                       "QUORVANE_LLM_MODEL=m\n"
                       "QUORVANE_HTTP_TIMEOUT_SECS=(unset)\n"
                       "QUORVANE_HTTP_AUTH_TOKEN=(unset)\n"
                       "QUORVANE_TOKENS_FILE=(unset)\n");
  EXPECT_EQ(r.out.find("abcdefgh"), std::string::npos);
  EXPECT_EQ(r.out.find("short"), std::string::npos);

  r = run_quorvane({"setconfig"}, env);
  // A missing or malformed pair exits 2 with a usage message of eight lines; an unknown key below
  // exits 1.
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(lines_of(r.err).size(), 8u);
  EXPECT_EQ(lines_of(r.err)[0], "setconfig needs at least one KEY=VALUE pair");

  r = run_quorvane({"setconfig", "QUORVANE_LLM_MODEL"}, env);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "invalid KEY=VALUE pair: QUORVANE_LLM_MODEL\n");

  const std::string before = read_file(config);
  r = run_quorvane({"setconfig", "QUORVANE_LLM_MODEL=x", "OTHER=1"}, env);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("unknown config key OTHER (allowed: ")) << r.err;
  // The valid pair written beside the unknown key is not applied either: the file is unchanged.
  EXPECT_EQ(read_file(config), before);
}

TEST(CliTest, AnyOtherFirstArgumentServesMcpAndEmptyInputIsAnError) {
  TempDir home;
  for (std::vector<std::string> args : {std::vector<std::string>{}, {""}, {"--version"}, {"-v"}, {"HELP"},
                                        {"Help"}, {"--db", "x.db", "stats"}}) {
    const RunResult r = run_quorvane(args, clean_env(home.path()));
    EXPECT_EQ(r.status, 1) << (args.empty() ? "(none)" : args[0]);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("MCP server error: ")) << r.err;
    EXPECT_EQ(lines_of(r.err).size(), 1u) << r.err;
  }
  // The default database was created under HOME, not at the --db path.
  EXPECT_TRUE(std::filesystem::exists(home.path() + "/.local/share/quorvane/quorvane.db"));
  // x.db is looked for in the test's own working directory; the --db argument was not read.
  EXPECT_FALSE(std::filesystem::exists("x.db"));
}

TEST(CliTest, TheServerCreatesTheDatabaseDirectoryAndFailsOnAnUnopenableDatabase) {
  TempDir home;
  const std::string db = home.path() + "/a/b/c/memory.db";
  // a/b/c does not exist yet; the server creates the whole chain before opening the file.
  RunResult r = run_quorvane({}, clean_env(home.path(), {{"QUORVANE_DB", db}}), kHandshake);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(std::filesystem::exists(db));

  // A directory is no database: the start fails without reading stdin.
  Subprocess p(quorvane_binary(), {{}, clean_env(home.path(), {{"QUORVANE_DB", home.path()}})});
  EXPECT_EQ(p.read_line(), "(eof)");  // exits with stdin still open
  EXPECT_EQ(p.wait(), 1);
  EXPECT_FALSE(p.stderr_text().empty());
  EXPECT_EQ(lines_of(p.stderr_text()).size(), 1u) << p.stderr_text();
}

TEST(CliTest, LifecycleEventsInTheJsonAndHumanForms) {
  TempDir home;
  // The filter names one target at info, so only that target's four lifecycle events are logged.
  RunResult r = run_quorvane({},
                             clean_env(home.path(), {{"QUORVANE_LOG", "quorvane_cli::commands::misc=info"},
                                                     {"QUORVANE_LOG_FORMAT", "json"}}),
                             kHandshake);
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> messages;
  for (const auto& line : lines_of(r.err)) {
    const auto event = nlohmann::ordered_json::parse(line);
    std::vector<std::string> keys;
    for (const auto& [k, v] : event.items()) keys.push_back(k);
    // ordered_json keeps keys in the order written, so this checks the field order of each line
    // too.
    EXPECT_EQ(keys, (std::vector<std::string>{"timestamp", "level", "fields", "target"}));
    EXPECT_EQ(event["level"], "INFO");
    EXPECT_EQ(event["target"], "quorvane_cli::commands::misc");
    EXPECT_TRUE(std::regex_match(event["timestamp"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z)")));
    messages.push_back(event["fields"]["message"]);
  }
  ASSERT_EQ(messages.size(), 4u) << r.err;
  EXPECT_TRUE(messages[0].starts_with("Opening quorvane DB at " + home.path()));
  EXPECT_EQ(messages[1], "Quorvane ready: 0 existing edges");
  EXPECT_EQ(messages[2], "MCP server initialized; waiting for shutdown");
  EXPECT_EQ(messages[3], "MCP server shut down");
  EXPECT_EQ(lines_of(r.out).size(), 1u);  // the initialize answer only

  // NO_COLOR keeps colour codes out of the human form, so the regex below can match the line
  // exactly.
  r = run_quorvane({},
                   clean_env(home.path(), {{"QUORVANE_LOG", "quorvane_cli::commands::misc=info"}, {"NO_COLOR", "1"}}),
                   kHandshake);
  const auto human = lines_of(r.err);
  ASSERT_EQ(human.size(), 4u);
  EXPECT_TRUE(std::regex_match(
      human[3], std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  INFO quorvane_cli::commands::misc: MCP server shut down)")))
      << human[3];

  // An empty filter shows nothing at all.
  r = run_quorvane({}, clean_env(home.path(), {{"QUORVANE_LOG", ""}}), kHandshake);
  EXPECT_EQ(r.err, "");
}

TEST(CliTest, StdoutHoldsOnlyProtocolLinesAtTheMostVerboseLevel) {
  TempDir home;
  // Six requests carry ids, the initialize, three record_fact calls, one search and tools/list, so
  // six answer lines come back; the notification gets none.
  std::string input = kHandshake;
  for (int i = 0; i < 3; ++i) {
    input += "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(10 + i) +
             ",\"method\":\"tools/call\",\"params\":{\"name\":\"record_fact\",\"arguments\":{\"key\":\"k\",\"value\":\"v" +
             std::to_string(i) + "\"}}}\n";
  }
  input += R"({"jsonrpc":"2.0","id":20,"method":"tools/call","params":{"name":"search_memory","arguments":{"query":"v1"}}})"
           "\n";
  input += R"({"jsonrpc":"2.0","id":21,"method":"tools/list"})" "\n";
  // trace is the most verbose filter, and all of its output must stay on stderr.
  const RunResult r = run_quorvane({}, clean_env(home.path(), {{"QUORVANE_LOG", "trace"}}), input);
  EXPECT_EQ(r.status, 0) << r.err;
  const auto out = lines_of(r.out);
  EXPECT_EQ(out.size(), 6u);
  for (const auto& line : out) {
    const auto message = nlohmann::json::parse(line);
    EXPECT_EQ(message["jsonrpc"], "2.0") << line;
    EXPECT_TRUE(message.contains("result")) << line;
  }
  // The tool-call events on stderr show that trace logging was indeed on.
  EXPECT_NE(r.err.find("tool call"), std::string::npos);
}

}  // namespace
}  // namespace quorvane::test
