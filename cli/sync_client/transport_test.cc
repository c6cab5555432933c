/*
 * Exercises the sync client's transport calls against two kinds of remote: an HTTP remote aimed at
 * a ScriptedHttpServer, whose callback answers each request with a CannedAnswer and records it,
 * and a local remote on a temporary directory. Most tests check both sides: the value or error
 * chain the client returns, and the method, target, headers and body the server saw. make_object
 * supplies real commit text, so checks that need a well-formed object with a matching hash have
 * one.
 */
#include "cli/sync_client/transport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/snapshot/commit_hash.h"
#include "cli/snapshot/commit_object.h"
#include "tests/support/files.h"
#include "tests/support/scripted_http_server.h"
#include "tests/support/temp_dir.h"

namespace quorvane::sync_client {
namespace {

namespace fs = std::filesystem;
using test::CannedAnswer;
using test::ScriptedHttpServer;
using test::SeenRequest;
using test::TempDir;

// A valid commit object: its name and its text.
struct Obj {
  // The commit hash of the payload, which is also the object's name on a remote.
  std::string name;
  std::string text;
};

// The hash is computed from the payload and written into the meta line, so text and name always
// agree; for {"{\"k\":1}"} the text is the rendered meta line, "\n", the payload line and "\n".
Obj make_object(const std::vector<std::string>& payload, std::optional<std::string> parent = std::nullopt) {
  snapshot::CommitMeta meta;
  meta.hash = snapshot::commit_hash(payload);
  meta.parent = std::move(parent);
  meta.message = "m";
  meta.agent_id = "local";
  std::string text = snapshot::render_meta_line(meta) + "\n";
  for (const auto& line : payload) text += line + "\n";
  // With no payload the text still gets an empty line after the meta line.
  if (payload.empty()) text += "\n";
  return {meta.hash, text};
}

Remote http_remote(const ScriptedHttpServer& server, std::optional<std::string> token = std::nullopt) {
  Remote r;
  r.kind = Remote::Kind::kHttp;
  // Every request therefore starts with /agents/a, as the target checks expect.
  r.base_url = server.url() + "/agents/a";
  r.token = std::move(token);
  return r;
}

// A plain path with no token; LocalRemoteFiles shows the result reads and writes files under that
// path.
Remote local_remote(const std::string& path) { return normalize_remote_url(path, std::nullopt); }

// Empty bodies get a placeholder, and long bodies are cut by characters, not bytes: 300 "é" make
// 600 bytes and the snippet keeps 200 characters. Short bodies come back unchanged, blanks
// included.
TEST(SyncTransport, ErrorBodySnippetCountsCharacters) {
  EXPECT_EQ(error_body_snippet(""), "(empty body)");
  std::string long_body;
  for (int i = 0; i < 300; ++i) long_body += "é";
  const std::string snippet = error_body_snippet(long_body);
  EXPECT_EQ(snippet.size(), 400u);  // 200 two-byte characters
  EXPECT_EQ(error_body_snippet("  short \n"), "  short \n");
}

// A 404 means an empty remote rather than an error, while a 204 is an error and a 401 gets a hint
// about replaced tokens. A 200 body is trimmed and then checked as a commit hash: blank gives no
// head, path-like or upper-case text is refused.
TEST(SyncTransport, HeadAnswersOverHttp) {
  const Obj o = make_object({"{\"k\":1}"});
  struct Case {
    int status;
    std::string body;
    std::optional<std::string> head;  // expected head when ok
    std::string error;                // expected error when not empty
  } cases[] = {
      {200, "  " + o.name + "\n", o.name, ""},
      {200, " \n\t", std::nullopt, ""},
      {404, "no such agent", std::nullopt, ""},
      {204, "", std::nullopt, "GET refs → HTTP 204: (empty body)"},
      {401, "unauthorized: bad token", std::nullopt,
       "GET refs → HTTP 401: unauthorized: bad token (the agent's token may have been replaced by a newer `cloud "
       "register`: its new token is in the config.json of the snapshot directory (<db>.qv) where it ran; put it in "
       "QUORVANE_HTTP_AUTH_TOKEN or in this remote's \"token\")"},
      {200, "../../etc/passwd", std::nullopt, "invalid commit hash: ../../etc/passwd"},
      {200, std::string(64, 'A'), std::nullopt, "invalid commit hash: " + std::string(64, 'A')},
  };
  for (const Case& c : cases) {
    ScriptedHttpServer server([&](const SeenRequest&) { return CannedAnswer{.status = c.status, .body = c.body}; });
    auto head = remote_get_ref(http_remote(server, "tok"));
    if (c.error.empty()) {
      ASSERT_TRUE(head.ok()) << c.status << " " << head.error().chain();
      EXPECT_EQ(*head, c.head);
    } else {
      ASSERT_FALSE(head.ok()) << c.status;
      EXPECT_EQ(head.error().chain(), c.error);
    }
    // Each case, failed or not, makes exactly one GET for the main ref, carrying the bearer token.
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].target, "/agents/a/refs/heads/main");
    EXPECT_EQ(seen[0].header("Authorization"), "Bearer tok");
  }
}

TEST(SyncTransport, PutsSendTheTextAloneWithoutAContentType) {
  const Obj o = make_object({"{\"k\":1}"});
  // 400 stands for every refusal; the other three statuses all count as success.
  for (int status : {200, 201, 204, 400}) {
    ScriptedHttpServer server([&](const SeenRequest&) {
      return CannedAnswer{.status = status, .body = status == 400 ? "ref must be a 64-hex commit hash" : ""};
    });
    const Remote r = http_remote(server);
    // The ref goes out first, so seen[0] is the ref PUT with the bare name as body and seen[1] the
    // object PUT; the second is still sent after the first is refused.
    const Status ref = remote_put_ref(r, o.name);
    const Status object = remote_put_object(r, o.name, o.text);
    if (status == 400) {
      EXPECT_EQ(ref.error().chain(), "PUT refs → HTTP 400: ref must be a 64-hex commit hash");
      EXPECT_EQ(object.error().chain(), "PUT object → HTTP 400: ref must be a 64-hex commit hash");
    } else {
      EXPECT_TRUE(ref.ok() && object.ok()) << status;
    }
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].method, "PUT");
    EXPECT_EQ(seen[0].body, o.name);
    EXPECT_EQ(seen[1].target, "/agents/a/objects/" + o.name);
    EXPECT_EQ(seen[1].body, o.text);
    // No Authorization header either, since http_remote was given no token.
    for (const auto& req : seen) {
      EXPECT_EQ(req.header("Content-Type"), "");
      EXPECT_EQ(req.header("Expect"), "");
      EXPECT_EQ(req.header("Authorization"), "");
    }
  }
}

TEST(SyncTransport, ObjectsOverHttp) {
  const Obj o = make_object({"{\"k\":1}"});
  // Answers by the end of the target: the object's name gets its text, 64 'b' a 500, anything else
  // a 404.
  ScriptedHttpServer server([&](const SeenRequest& req) {
    if (req.target.ends_with(o.name)) return CannedAnswer{.body = o.text};
    if (req.target.ends_with(std::string(64, 'b'))) return CannedAnswer{.status = 500, .body = "boom"};
    return CannedAnswer{.status = 404};
  });
  const Remote r = http_remote(server);
  auto got = remote_read_commit(r, o.name);
  ASSERT_TRUE(got.ok()) << got.error().chain();
  EXPECT_EQ(got->text, o.text);
  // A 404 names only the first eight hex digits of the commit.
  EXPECT_EQ(remote_get_object(r, std::string(64, 'c')).error().chain(),
            "commit cccccccc not found on remote (pull first?)");
  EXPECT_EQ(remote_get_object(r, std::string(64, 'b')).error().chain(), "GET object → HTTP 500: boom");
  // Names are checked before any request is made.
  const std::size_t before = server.requests().size();
  EXPECT_EQ(remote_get_object(r, "../x").error().chain(), "invalid commit hash: ../x");
  EXPECT_EQ(remote_put_object(r, std::string(64, 'F'), "x").error().chain(),
            "invalid commit hash: " + std::string(64, 'F'));
  EXPECT_EQ(server.requests().size(), before);
}

TEST(SyncTransport, AnswersCutOffMidway) {
  const Obj o = make_object({"{\"k\":1}"});
  // Every answer claims 1000 bytes but sends only "partial", so each body ends early.
  ScriptedHttpServer server([&](const SeenRequest& req) {
    const int status = req.target.ends_with(o.name) ? 200 : 403;
    return CannedAnswer{.status = status, .body = "partial", .claimed_length = 1000};
  });
  const Remote r = http_remote(server);
  // A 200 whose body breaks off: the client's own error, without a context line.
  auto object = remote_get_object(r, o.name);
  ASSERT_FALSE(object.ok());
  EXPECT_NE(object.error().what(), "sync server unreachable");
  EXPECT_TRUE(object.error().causes().empty());
  // An error answer whose body breaks off counts as empty.
  EXPECT_EQ(remote_get_ref(r).error().chain(), "GET refs → HTTP 403: (empty body)");
}

TEST(SyncTransport, UnreachableServersAndBadTokens) {
  std::uint16_t dead_port = 0;
  {
    ScriptedHttpServer gone([](const SeenRequest&) { return CannedAnswer{}; });
    dead_port = gone.port();
  }
  Remote r;
  r.kind = Remote::Kind::kHttp;
  r.base_url = "http://127.0.0.1:" + std::to_string(dead_port) + "/agents/a";
  auto head = remote_get_ref(r);
  ASSERT_FALSE(head.ok());
  EXPECT_EQ(head.error().what(), "sync server unreachable");
  EXPECT_FALSE(head.error().causes().empty());

  ScriptedHttpServer server([](const SeenRequest&) { return CannedAnswer{}; });
  // A token holding CR LF fails before any request goes out, with the same unreachable error.
  auto bad = remote_get_ref(http_remote(server, std::string("tok\r\nX-Evil: 1")));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().what(), "sync server unreachable");
  EXPECT_TRUE(server.requests().empty());
}

TEST(SyncTransport, LocalRemoteFiles) {
  TempDir dir;
  const Remote r = local_remote(dir.file("remote.qv"));
  // A fresh directory with no ref is an empty remote: ok, with no head.
  auto empty = remote_get_ref(r);
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, std::nullopt);

  const Obj o = make_object({"{\"k\":1}"});
  ASSERT_TRUE(remote_put_object(r, o.name, o.text).ok());
  ASSERT_TRUE(remote_put_ref(r, o.name).ok());
  // The ref file holds the name alone, without a trailing newline.
  EXPECT_EQ(test::read_file(dir.file("remote.qv/refs/heads/main")), o.name);
  EXPECT_EQ(*remote_get_ref(r), o.name);
  EXPECT_EQ(*remote_get_object(r, o.name), o.text);

  auto missing = remote_get_object(r, std::string(64, 'd'));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().what(), "commit dddddddd not found on remote (pull first?)");
  // The underlying missing-file error is kept as a cause under the not-found message.
  EXPECT_FALSE(missing.error().causes().empty());

  // A ref file read from disk is checked like an HTTP answer; the error text shows the trailing
  // newline was trimmed before the check.
  test::write_file(dir.file("remote.qv/refs/heads/main"), "../../etc/passwd\n");
  EXPECT_EQ(remote_get_ref(r).error().what(), "invalid commit hash: ../../etc/passwd");
}

TEST(SyncTransport, FetchMissingObjectsVerifiesBeforeWriting) {
  TempDir dir;
  const Remote r = local_remote(dir.file("remote.qv"));
  const Obj good = make_object({"{\"k\":1}"});
  const Obj other = make_object({"{\"k\":2}"}, good.name);
  ASSERT_TRUE(remote_put_object(r, good.name, good.text).ok());
  // An object whose content belongs to another name.
  ASSERT_TRUE(remote_put_object(r, std::string(64, 'e'), other.text).ok());

  const std::string local = dir.file("local.qv");
  const std::vector<std::string> names = {good.name, std::string(64, 'e')};
  // The good object is verified and written even though the 'e' object fails; the failing one is
  // never written locally.
  const Status fetched = fetch_missing_objects(r, local, names);
  ASSERT_FALSE(fetched.ok());
  EXPECT_EQ(fetched.error().what(), "commit eeeeeeee failed integrity check (hash mismatch: object corrupted)");
  EXPECT_EQ(test::read_file(local + "/objects/" + good.name), good.text);
  EXPECT_FALSE(fs::exists(local + "/objects/" + std::string(64, 'e')));

  // Present objects are not fetched again: an unreachable remote is never asked.
  Remote dead;
  dead.kind = Remote::Kind::kHttp;
  dead.base_url = "http://127.0.0.1:1/agents/a";
  const std::vector<std::string> present = {good.name};
  EXPECT_TRUE(fetch_missing_objects(dead, local, present).ok());
}

}  // namespace
}  // namespace quorvane::sync_client
