// `cloud register|list|revoke` through the built program against a
// `quorvane http` sync server on 127.0.0.1: the reports, the remote and
// token kept in config.json (owner-only, other members preserved), the
// server's refusals, a missing admin token, an unreachable server, and a
// register that stops before the server is asked when the token could not
// be kept locally; against a scripted server, the exact requests and the
// answers a register cannot use.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/e2e/quorvane_process.h"
#include "tests/e2e/sync_server_process.h"
#include "tests/support/fake_model_server.h"
#include "tests/support/files.h"
#include "tests/support/scripted_http_server.h"

namespace quorvane::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Runs `cloud` on a database of its own; the admin token is set unless asked otherwise.
class CloudCommand : public ::testing::Test {
 protected:
  // Every other path is built from this one, so the database, its .qv state directory and
  // config.json all sit inside the fixture's temporary home and never outlive the test.
  std::string db() const { return home_.file("a/memory.db"); }
  // Register writes the remote's url and token here and revoke deletes that remote; the tests read
  // this file rather than the command's output to see what was kept.
  std::string config_path() const { return db() + ".qv/config.json"; }

  // Puts `cloud` in front and `--db <db>` after the subcommand's own arguments. `extra` is taken
  // by value so the admin token can be appended without touching the caller's list. The whole list
  // then goes through without_sync_tokens into a clean environment rooted at the temp home.
  RunResult cloud(std::vector<std::string> args, bool with_admin_token = true, EnvChanges extra = {}) const {
    args.insert(args.begin(), "cloud");
    args.push_back("--db");
    args.push_back(db());
    if (with_admin_token) extra.emplace_back("QUORVANE_ADMIN_TOKEN", kTestAdminToken);
    return run_quorvane(std::move(args), clean_env(home_.path(), without_sync_tokens(std::move(extra))));
  }
  // Reads and parses the file again on each call, so every assertion sees what the most recent
  // command left on disk.
  json config() const { return json::parse(read_file(config_path())); }

  TempDir home_;
};

// The same against a real sync server.
class CloudTest : public CloudCommand {
 protected:
  // Looks at the server's own storage instead of the CLI's report: a minted token shows up as
  // agents/<agent>/token under the sync root, and a revoke removes it.
  bool server_has_token(const std::string& agent) const {
    return fs::exists(server_.sync_root() + "/agents/" + agent + "/token");
  }

  // The real sync server for this fixture; url() gives the base the commands are pointed at, and
  // sync_root() gives the directory server_has_token inspects.
  SyncServerProcess server_;
};

TEST_F(CloudTest, RegisterListRevoke) {
  // The config is seeded with an unrelated top-level member and another remote; both must come
  // through register and revoke untouched.
  fs::create_directories(db() + ".qv");
  write_file(config_path(), R"({"editor":{"theme":"dark"},"remotes":{"other":{"url":"/srv/x","note":1}}})");
  const std::string url = server_.url();

  // The trailing "//" is dropped: the report and the saved url read `<url>/agents/alpha`, with no
  // doubled slash.
  RunResult r = cloud({"register", "alpha", url + "//"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "registered agent 'alpha' \xE2\x86\x92 " + url +
                       "/agents/alpha (token saved; rotated: false)\n  now: commit -m \xE2\x80\xA6 && push alpha\n");
  EXPECT_EQ(r.err, "");
  json c = config();
  const std::string token = c["remotes"]["alpha"]["token"];
  // The config keeps the token itself, 48 characters long, even though no command output ever
  // shows it.
  EXPECT_EQ(token.size(), 48u);
  EXPECT_EQ(c["remotes"]["alpha"]["url"], url + "/agents/alpha");
  EXPECT_EQ(c["editor"], json::parse(R"({"theme":"dark"})"));
  EXPECT_EQ(c["remotes"]["other"], json::parse(R"({"url":"/srv/x","note":1})"));
  struct stat st {};
  ASSERT_EQ(::stat(config_path().c_str(), &st), 0);
  // Only the owner may read or write the file that holds tokens.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A second register of the same agent reports `rotated: true` and stores a different token, and
  // that new token never appears on stdout.
  r = cloud({"register", "alpha", url});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("(token saved; rotated: true)"), std::string::npos) << r.out;
  const std::string rotated = config()["remotes"]["alpha"]["token"];
  EXPECT_NE(rotated, token);
  EXPECT_EQ(r.out.find(rotated), std::string::npos);

  ASSERT_EQ(cloud({"register", "beta", url}).status, 0);
  // `list` trims the trailing slash in the same way; agents are printed in order with their token
  // state.
  r = cloud({"list", url + "/"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "agents on " + url + ":\n  alpha (token: provisioned)\n  beta (token: provisioned)\n");

  // Revoke drops only the `alpha` remote. `beta`, `other` and `editor` stay in the file, and the
  // server's token file for alpha is gone.
  r = cloud({"revoke", "alpha", url});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "revoked token for agent 'alpha' and dropped the local remote\n");
  c = config();
  EXPECT_FALSE(c["remotes"].contains("alpha"));
  EXPECT_TRUE(c["remotes"].contains("beta") && c["remotes"].contains("other") && c.contains("editor")) << c.dump();
  EXPECT_FALSE(server_has_token("alpha"));

  // A second revoke is refused by the server; the local side is left alone.
  r = cloud({"revoke", "alpha", url});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "revoke failed \xE2\x86\x92 HTTP 404: no token for this agent\n");
  // The server still knows alpha after the revoke, but now reports it with no token.
  r = cloud({"list", url});
  EXPECT_EQ(r.out, "agents on " + url + ":\n  alpha (token: none)\n  beta (token: provisioned)\n");
  // Nothing this command printed ever holds a token.
  EXPECT_EQ(r.out.find(static_cast<std::string>(config()["remotes"]["beta"]["token"])), std::string::npos);
}

TEST_F(CloudTest, RefusalsAndUnreachableServer) {
  const std::string url = server_.url();
  const std::string hint = " (server needs QUORVANE_ADMIN_TOKEN to mint tokens)";
  // Without the admin token the server answers 401. Register errors get the hint appended, and
  // nothing is written on either side.
  RunResult r = cloud({"register", "alpha", url}, /*with_admin_token=*/false);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "register failed \xE2\x86\x92 HTTP 401: unauthorized: admin token required (QUORVANE_ADMIN_TOKEN)" +
                       hint + "\n");
  EXPECT_FALSE(server_has_token("alpha"));
  EXPECT_FALSE(fs::exists(config_path()));

  // 65 characters is past the server's limit for an agent id, so the refusal is the server's 400,
  // not a local check.
  r = cloud({"register", std::string(65, 'a'), url});  // longer than an agent id may be
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "register failed \xE2\x86\x92 HTTP 400: bad agent id" + hint + "\n");
  EXPECT_FALSE(fs::exists(config_path()));

  // List errors carry no hint; only register failures add it.
  r = cloud({"list", url}, /*with_admin_token=*/false);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "list failed \xE2\x86\x92 HTTP 401: unauthorized: admin token required (QUORVANE_ADMIN_TOKEN)\n");
  r = cloud({"list", url});
  EXPECT_EQ(r.out, "(no agents registered on " + url + ")\n");

  // Each subcommand fails the same way when nothing answers at the given address.
  const std::string nowhere = FakeModelServer::unreachable_base_url();
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"register", "alpha", nowhere}, {"list", nowhere}, {"revoke", "alpha", nowhere}}) {
    r = cloud(args);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_TRUE(r.err.starts_with("sync server unreachable: ")) << args[0] << ": " << r.err;
  }
}

TEST_F(CloudTest, RegisterStopsBeforeTheServerWhenTheTokenCouldNotBeKept) {
  const std::string url = server_.url();
  // config.json that does not parse: never overwritten, and the server is not asked.
  fs::create_directories(db() + ".qv");
  // Truncated JSON. Register must read the config before it asks the server, and the failed run
  // must leave the file byte-for-byte as it was.
  write_file(config_path(), "{\"remotes\": {");
  RunResult r = cloud({"register", "alpha", url});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("config.json"), std::string::npos) << r.err;
  EXPECT_EQ(read_file(config_path()), "{\"remotes\": {");
  EXPECT_FALSE(server_has_token("alpha"));

  // A snapshot directory that cannot be created (a file stands in its place).
  fs::remove_all(db() + ".qv");
  // A regular file where the .qv directory should go means the config cannot be written, so the
  // server is never contacted.
  write_file(db() + ".qv", "not a directory");
  r = cloud({"register", "alpha", url});
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(server_has_token("alpha"));
}

TEST_F(CloudCommand, RequestsAndOddAnswers) {
  CannedAnswer next;
  // The lambda captures `next` by reference, so each reassignment below sets the answer to the
  // following request.
  ScriptedHttpServer server([&](const SeenRequest&) { return next; });
  const std::string url = server.url();

  // The requests: method, path, the bearer and nothing else of their own.
  next = {200, R"({"token":"","rotated":1})", "application/json"};
  RunResult r = cloud({"register", "alpha", url + "/"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("(token saved; rotated: false)"), std::string::npos) << r.out;
  EXPECT_EQ(config()["remotes"]["alpha"], json::parse(R"({"url":")" + url + R"(/agents/alpha","token":""})"));
  next = {200, R"({"agents":[{"agent_id":"alpha","has_token":true}]})", "application/json"};
  // With no admin token, list falls back to QUORVANE_HTTP_AUTH_TOKEN; its surrounding spaces are
  // trimmed, giving `Bearer srv`.
  r = cloud({"list", url}, /*with_admin_token=*/false, {{"QUORVANE_HTTP_AUTH_TOKEN", " srv "}});
  EXPECT_EQ(r.out, "agents on " + url + ":\n  alpha (token: provisioned)\n");
  next = {204, "", ""};
  // Neither token is set here, and the expected authorization below for this request is empty. The
  // scripted 204 still counts as success.
  r = cloud({"revoke", "alpha", url}, /*with_admin_token=*/false);
  ASSERT_EQ(r.status, 0) << r.err;
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 3u);
  const struct {
    std::string method, target, authorization;
  } expected[] = {{"POST", "/agents/alpha/register", std::string("Bearer ") + kTestAdminToken},
                  {"GET", "/agents", "Bearer srv"},
                  {"DELETE", "/agents/alpha/token", ""}};
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].method, expected[i].method);
    EXPECT_EQ(seen[i].target, expected[i].target);
    EXPECT_EQ(seen[i].header("authorization"), expected[i].authorization) << seen[i].target;
    // None of the three requests carries a body or a content type.
    EXPECT_EQ(seen[i].header("content-type"), "") << seen[i].target;
    EXPECT_EQ(seen[i].body, "") << seen[i].target;
  }

  // Answers a register cannot use: the local remote is left as it was.
  const json before = config();
  const struct {
    CannedAnswer answer;
    std::string err;
  } odd[] = {
      {{200, R"({"token":7,"rotated":true})", "application/json"}, "register response missing token\n"},
      {{200, "<html>", "text/html"}, "error decoding response body: "},
      {{503, std::string(150, 'x') + std::string(150, 'y'), "text/plain"},
       "register failed \xE2\x86\x92 HTTP 503: " + std::string(150, 'x') + std::string(50, 'y') +
           " (server needs QUORVANE_ADMIN_TOKEN to mint tokens)\n"},
      {{500, "", ""}, "register failed \xE2\x86\x92 HTTP 500: (empty body) (server needs QUORVANE_ADMIN_TOKEN to mint "
                      "tokens)\n"},
  };
  for (const auto& c : odd) {
    next = c.answer;
    r = cloud({"register", "alpha", url});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
    // None of these failures touches the remote saved by the first register.
    EXPECT_EQ(config(), before);
  }
}

TEST_F(CloudCommand, UsageErrors) {
  const std::string usage =
      "Usage: quorvane cloud register <agent_id> <server-url> [--db P]\n"
      "       quorvane cloud list <server-url> [--db P]\n"
      "       quorvane cloud revoke <agent_id> <server-url> [--db P]";
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{}, usage},
      {{"REGISTER", "a", "http://x"}, "unknown cloud subcommand: REGISTER (register|list|revoke)\n" + usage},
      {{"register", "a"}, "Usage: quorvane cloud register <agent_id> <server-url>\n" + usage},
      {{"list"}, "Usage: quorvane cloud list <server-url>\n" + usage},
      {{"revoke", "a"}, "Usage: quorvane cloud revoke <agent_id> <server-url>\n" + usage},
      {{"list", "--json"}, "unknown flag: --json\n" + usage},
  };
  for (const auto& c : cases) {
    const RunResult r = cloud(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err + "\n");
  }
  // No usage error creates the .qv directory.
  EXPECT_FALSE(fs::exists(db() + ".qv"));
}

}  // namespace
}  // namespace quorvane::test
