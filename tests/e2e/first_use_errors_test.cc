// What a newcomer's mistakes get from the built program: a word that is no
// command typed on a terminal, a port that does not parse, a database path
// that cannot be opened, a tokens file or an import file that cannot be
// read, a clone by agent name on a second machine, a push after the agent's
// token was replaced, and an overlong MCP message. Each says what failed and
// where, with the exit status, and serves or writes nothing it should not.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/quorvane_process.h"
#include "tests/e2e/sync_server_process.h"
#include "tests/support/files.h"

namespace quorvane::test {
namespace {

namespace fs = std::filesystem;

struct ErrorCase {
  std::string name;
  std::vector<std::string> args;
  EnvChanges env;
  bool terminal = false;  // stdin is a terminal (end of input at once)
  int status = 1;
  std::string err;  // the whole of stderr, or its first line when `first_line`
  bool first_line = false;
  std::vector<std::string> absent;  // paths that must not exist afterwards
};

RunResult run_case(const ErrorCase& c, const EnvChanges& env) {
  Subprocess p(quorvane_binary(), {c.args, env, c.terminal});
  RunResult r;
  r.status = p.wait();
  r.out = p.rest_of_stdout();
  r.err = p.stderr_text();
  return r;
}

TEST(FirstUseErrors, SayWhatFailedAndWhere) {
  TempDir home;
  const std::string db = home.file("store/memory.db");
  fs::create_directories(home.file("store"));
  fs::create_directories(home.file("a-directory"));
  fs::create_directories(home.file("tokens-dir"));
  const std::string not_a_command =
      "' is not a quorvane command: serving MCP on stdin until it ends (Ctrl-D); `quorvane help` lists the "
      "commands";
  const std::string no_handshake = "MCP server error: connection closed: initialize request\n";
  const std::string http_usage = "Usage: quorvane http [--port N] [--host H]\n";
  const std::string clone_hint =
      "'agent1' is neither a path/URL nor a registered agent — run `cloud register agent1 <server-url>` first (on "
      "another machine than the one that registered it, clone the agent's space instead: `quorvane clone "
      "<server-url>/agents/agent1 --db <path>` with the agent's token in QUORVANE_HTTP_AUTH_TOKEN; registering "
      "again would replace the token the first machine uses)\n";

  const ErrorCase cases[] = {
      // A word that is no command serves MCP all the same; on a terminal it
      // says so first, elsewhere stderr stays the protocol server's alone.
      {"typo on a terminal", {"stat"}, {}, true, 1, "'stat" + not_a_command, true},
      {"unknown word on a terminal", {"frobnicate", "--db", "x"}, {}, true, 1, "'frobnicate" + not_a_command, true},
      {"unknown word on a pipe", {"frobnicate"}, {}, false, 1, no_handshake},
      {"no word on a terminal", {}, {}, true, 1, no_handshake},
      // A port that does not parse is refused before anything is opened.
      {"port out of range", {"http", "--port", "99999"}, {{"QUORVANE_DB", home.file("http/m.db")}}, false, 1,
       "invalid --port value '99999': expected a number from 0 to 65535\n" + http_usage, false,
       {home.file("http")}},
      {"port not a number", {"http", "--port", "abc"}, {{"QUORVANE_DB", home.file("http/m.db")}}, false, 1,
       "invalid --port value 'abc': expected a number from 0 to 65535\n" + http_usage, false, {home.file("http")}},
      // Paths that cannot be opened are named, with the setting they came from.
      {"database in a missing directory (QUORVANE_DB)", {"stats"}, {{"QUORVANE_DB", home.file("nowhere/m.db")}},
       false, 1,
       "cannot open the database " + home.file("nowhere/m.db") + " (from QUORVANE_DB): the directory " +
           home.file("nowhere") + " does not exist\n",
       false, {home.file("nowhere")}},
      {"database in a missing directory (--db)", {"stats", "--db", home.file("nowhere/m.db")}, {}, false, 1,
       "cannot open the database " + home.file("nowhere/m.db") + " (from --db): the directory " +
           home.file("nowhere") + " does not exist\n",
       false, {home.file("nowhere")}},
      {"a directory as the database", {"stats", "--db", home.file("a-directory")}, {}, false, 1,
       "cannot open the database " + home.file("a-directory") + " (from --db): it is a directory\n"},
      {"tokens file missing", {"http", "--port", "0"},
       {{"QUORVANE_DB", home.file("http/m.db")}, {"QUORVANE_TOKENS_FILE", home.file("tokens.json")}}, false, 1,
       "QUORVANE_TOKENS_FILE=" + home.file("tokens.json") + " could not be loaded (" + home.file("tokens.json") +
           ": No such file or directory); refusing to serve /mcp without authentication\n",
       false, {home.file("http")}},
      {"tokens directory without files", {"http", "--port", "0"},
       {{"QUORVANE_DB", home.file("http/m.db")}, {"QUORVANE_TOKENS_FILE", home.file("tokens-dir")}}, false, 1,
       "QUORVANE_TOKENS_FILE=" + home.file("tokens-dir") + " could not be loaded (" + home.file("tokens-dir") +
           ": no *.json file in this directory); refusing to serve /mcp without authentication\n",
       false, {home.file("http")}},
      {"import of a missing file", {"import", home.file("lessons.jsonl"), "--db", home.file("import/m.db")}, {},
       false, 1, "cannot read " + home.file("lessons.jsonl") + ": No such file or directory\n", false,
       {home.file("import")}},
      // A clone by agent name where the agent was registered elsewhere says
      // how to clone, and leaves no half-made database behind.
      {"clone by agent name", {"clone", "agent1", "--db", home.file("second/memory.db")}, {}, false, 1, clone_hint,
       false, {home.file("second")}},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    EnvChanges env = clean_env(home.path(), without_sync_tokens({{"QUORVANE_DB", db}}));
    for (const auto& e : c.env) env.push_back(e);
    const RunResult r = run_case(c, env);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, "");  // nothing on the protocol's stream
    if (c.first_line) {
      EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.err) << r.err;
      EXPECT_EQ(r.err.substr(r.err.find('\n') + 1), no_handshake);
    } else {
      EXPECT_EQ(r.err, c.err);
    }
    for (const std::string& path : c.absent) EXPECT_FALSE(fs::exists(path)) << path;
  }
}

// `http` with an argument it does not take still serves, and says it ignores it.
TEST(FirstUseErrors, HttpNamesTheArgumentsItIgnores) {
  TempDir home;
  Subprocess p(quorvane_binary(),
               {{"http", "--help", "--host", "127.0.0.1", "--port", "0"},
                clean_env(home.path(), without_sync_tokens({{"QUORVANE_DB", home.file("m.db")}}))});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (p.stderr_text().find("Listening on") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const std::string err = p.stderr_text();
  EXPECT_TRUE(err.starts_with("ignoring '--help': http takes --port N and --host H\nOpening quorvane DB at ")) << err;
  EXPECT_NE(err.find("Listening on http://127.0.0.1:"), std::string::npos) << err;
}

// After a second `cloud register` replaced the agent's token, the other
// machine's pull is refused with a hint at the cause.
TEST(FirstUseErrors, APullAfterTheTokenWasReplacedSaysWhy) {
  SyncServerProcess server;
  TempDir first, second;
  const std::string first_db = first.file("memory.db"), second_db = second.file("memory.db");
  const EnvChanges admin = clean_env(first.path(), without_sync_tokens({{"QUORVANE_ADMIN_TOKEN", kTestAdminToken}}));
  RunResult r = run_quorvane({"cloud", "register", "alpha", server.url(), "--db", first_db}, admin);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string token =
      nlohmann::json::parse(read_file(first_db + ".qv/config.json"))["remotes"]["alpha"]["token"];
  r = run_quorvane({"commit", "-m", "one", "--db", first_db}, admin);
  ASSERT_EQ(r.status, 0) << r.err;
  r = run_quorvane({"push", "alpha", "--db", first_db}, admin);
  ASSERT_EQ(r.status, 0) << r.err;

  const EnvChanges second_env =
      clean_env(second.path(), without_sync_tokens({{"QUORVANE_HTTP_AUTH_TOKEN", token}}));
  r = run_quorvane({"clone", server.url() + "/agents/alpha", "--db", second_db}, second_env);
  ASSERT_EQ(r.status, 0) << r.err;

  r = run_quorvane({"cloud", "register", "alpha", server.url(), "--db", first_db}, admin);  // rotates the token
  ASSERT_EQ(r.status, 0) << r.err;
  r = run_quorvane({"pull", "--db", second_db}, second_env);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "GET refs → HTTP 401: unauthorized: missing or invalid bearer token (the agent's token may have been "
            "replaced by a newer `cloud register`: its new token is in the config.json of the snapshot directory "
            "(<db>.qv) where it ran; put it in QUORVANE_HTTP_AUTH_TOKEN or in this remote's \"token\")\n");
}

// An MCP message over the size limit is answered with its own id, so the
// client is not left waiting, and the session goes on.
TEST(FirstUseErrors, AnOverlongMcpMessageIsAnsweredWithItsId) {
  TempDir home;
  Subprocess p(quorvane_binary(), {{}, clean_env(home.path(), {{"QUORVANE_DB", home.file("m.db")}})});
  p.write_line(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
               R"("capabilities":{},"clientInfo":{"name":"e2e","version":"1"}}})");
  ASSERT_NE(p.read_line().find(R"("id":1)"), std::string::npos);
  p.write_line(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  std::thread writer([&] {
    p.write_line(R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"record_fact","arguments":{"value":")" +
                 std::string(17u << 20, 'x') + R"("}},"id":42})");
    p.write_line(R"({"jsonrpc":"2.0","id":43,"method":"ping"})");
  });
  EXPECT_EQ(p.read_line(),
            R"({"jsonrpc":"2.0","id":42,"error":{"code":-32600,"message":"Invalid Request: message longer than 16777216 bytes"}})");
  EXPECT_EQ(p.read_line(), R"({"jsonrpc":"2.0","id":43,"result":{}})");
  writer.join();
  EXPECT_EQ(p.wait(), 0) << p.stderr_text();
}

}  // namespace
}  // namespace quorvane::test
