// Push, pull, clone and remote through the built program: full round trips
// with a `quorvane http` sync server on 127.0.0.1 and with a local snapshot
// directory, the requests each command makes (counted by a forwarding
// server in front of the sync server), hostile remotes, histories that come
// back to an earlier commit, a pre-pull backup that cannot be written, and
// the remotes file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli/snapshot/snapshot_test_util.h"
#include "core/store/store.h"
#include "tests/e2e/quorvane_process.h"
#include "tests/e2e/sync_server_process.h"
#include "tests/support/files.h"
#include "tests/support/http_client.h"
#include "tests/support/scripted_http_server.h"
#include "tests/support/store_fixture.h"

namespace quorvane::test {
namespace {

namespace fs = std::filesystem;

void add_edge(const std::string& db, const std::string& tag) {
  change_store(db, [&](const store::CausalStore& s) {
    insert_edge(s, {.from_id = "d-" + tag, .from_text = "decision " + tag, .to_id = "o-" + tag,
                    .to_text = "outcome " + tag});
  });
}

// Registers `agent` through the server's admin route; returns its new token.
std::string register_agent(const SyncServerProcess& server, const std::string& agent) {
  const RawResponse r =
      http_request(server.port(), "POST", "/agents/" + agent + "/register",
                   {{"Host", "127.0.0.1"}, {"Authorization", std::string("Bearer ") + kTestAdminToken}});
  EXPECT_EQ(r.status, 200) << r.body;
  return nlohmann::json::parse(r.body).at("token").get<std::string>();
}

// One side of the exchange: a database in a home of its own.
struct Side {
  TempDir home;
  std::string db = home.file("memory.db");
  EnvChanges env;

  explicit Side(const std::string& agent, std::optional<std::string> token = std::nullopt)
      : env(clean_env(home.path(), {{"QUORVANE_AGENT_ID", agent}, {"QUORVANE_HTTP_AUTH_TOKEN", token}})) {}

  RunResult run(std::vector<std::string> args) {
    args.push_back("--db");
    args.push_back(db);
    return run_quorvane(std::move(args), env);
  }
  void commit(const std::string& message) {
    const RunResult r = run({"commit", "-m", message});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  std::string edges() { return query_text(db, "SELECT count(*) FROM causal_edges"); }
};

std::vector<std::string> request_lines(const ScriptedHttpServer& proxy) {
  std::vector<std::string> out;
  for (const auto& r : proxy.requests()) out.push_back(r.method + " " + r.target);
  return out;
}

void expect_ok(const RunResult& r) { EXPECT_EQ(r.status, 0) << r.out << r.err; }

// A commits twice, pushes, B clones; A commits and pushes, B pulls one
// commit; then both commit: B pushes first, so A's push is refused as not
// a fast-forward and A's pull reports diverged histories.
void round_trip(const std::string& remote_url, Side& a, Side& b, ScriptedHttpServer* counter) {
  add_edge(a.db, "1");
  a.commit("first");
  add_edge(a.db, "2");
  a.commit("second");
  const std::string first_head = head_of(a.db);

  RunResult r = a.run({"push", remote_url});
  expect_ok(r);
  EXPECT_EQ(r.out, "pushed 2 commit(s) → " + remote_url + "\n");
  if (counter != nullptr) {
    // One head read, every object oldest first, then the head.
    const auto lines = request_lines(*counter);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "GET /agents/agent-a/refs/heads/main");
    EXPECT_TRUE(lines[1].starts_with("PUT /agents/agent-a/objects/"));
    EXPECT_EQ(lines[2], "PUT /agents/agent-a/objects/" + first_head);
    EXPECT_EQ(lines[3], "PUT /agents/agent-a/refs/heads/main");
    counter->clear();
  }

  r = run_quorvane({"clone", remote_url, "--db", b.db}, b.env);
  expect_ok(r);
  EXPECT_TRUE(r.out.starts_with("Cloned agent agent-a · edges 2 · meta_edges 0 · chunks 4\n")) << r.out;
  EXPECT_NE(r.out.find("  imported 2 · HEAD " + first_head.substr(0, 8) + "\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  origin → " + remote_url + "\n"), std::string::npos) << r.out;
  EXPECT_EQ(b.edges(), a.edges());
  EXPECT_EQ(head_of(b.db), first_head);
  const auto origin = nlohmann::json::parse(read_file(b.db + ".qv/config.json")).at("remotes").at("origin");
  if (counter != nullptr) {
    EXPECT_EQ(origin.at("url"), remote_url);
    EXPECT_TRUE(origin.at("token").is_string());
    // 3n + 2 for a chain of n = 2: the head, the walk, the copy, the import,
    // and the head commit once more.
    EXPECT_EQ(counter->requests().size(), 8u);
    counter->clear();
  } else {
    EXPECT_EQ(origin.at("url"), "file://" + remote_url);
    EXPECT_TRUE(origin.at("token").is_null());
  }

  add_edge(a.db, "3");
  a.commit("third");
  r = a.run({"push", remote_url});
  expect_ok(r);
  EXPECT_EQ(r.out, "pushed 1 commit(s) → " + remote_url + "\n");
  if (counter != nullptr) {
    EXPECT_EQ(counter->requests().size(), 3u);  // head, one object, head
    counter->clear();
  }

  r = b.run({"pull"});
  expect_ok(r);
  const auto lines = split_lines(r.out);
  ASSERT_EQ(lines.size(), 4u) << r.out;
  EXPECT_EQ(lines[0], "pulled 1 commit(s) → working tree updated (edges 3, meta_edges 0, chunks 6)");
  EXPECT_EQ(lines[1], "  imported 1 · aligned 2 · skipped_duplicate 0 · skipped_invalid 0");
  ASSERT_TRUE(lines[2].starts_with("  pre-pull backup: " + b.db + ".qv/backups/pre-pull-")) << lines[2];
  EXPECT_EQ(query_text(lines[2].substr(19), "SELECT count(*) FROM causal_edges"), "2");
  EXPECT_EQ(lines[3], "  local-only uncommitted records (if any) are preserved; commit to snapshot them");
  EXPECT_EQ(b.edges(), "3");
  EXPECT_EQ(head_of(b.db), head_of(a.db));
  if (counter != nullptr) {
    // The head, the walk, the missing object, the import: 1 + n + m + n.
    EXPECT_EQ(counter->requests().size(), 4u);
    counter->clear();
  }
  EXPECT_EQ(b.run({"pull"}).out, "already up to date\n");

  add_edge(a.db, "4a");
  a.commit("a's own");
  add_edge(b.db, "4b");
  b.commit("b's own");
  expect_ok(b.run({"push"}));
  r = a.run({"push", remote_url});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "remote has commit(s) you don't (remote HEAD " + head_of(b.db).substr(0, 8) +
                       ") — pull first (fast-forward check)\n");
  r = a.run({"pull", remote_url});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("histories diverged: local HEAD " + head_of(a.db).substr(0, 8) +
                                " is not on the remote's chain (remote has 4 commit(s) you lack)."))
      << r.err;
}

TEST(SyncClientCliTest, RoundTripThroughASyncServer) {
  SyncServerProcess server;
  ScriptedHttpServer counter(forward_to(server.port()));
  const std::string token = register_agent(server, "agent-a");
  Side a("agent-a", token);
  Side b("agent-b", token);
  round_trip(counter.url() + "/agents/agent-a", a, b, &counter);

  // A wrong token is refused by the server with its own text.
  Side stranger("agent-a", "not-the-token");
  const RunResult r = run_quorvane({"clone", counter.url() + "/agents/agent-a", "--db", stranger.db}, stranger.env);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("GET refs → HTTP 401: ")) << r.err;
}

TEST(SyncClientCliTest, RoundTripThroughALocalDirectory) {
  Side a("agent-a");
  Side b("agent-b");
  TempDir shared;
  round_trip(shared.file("remote.qv"), a, b, nullptr);
}

// A history that comes back to an earlier state: the first commit's object
// is rewritten with the second as its parent, so its chain loops.
std::string cyclic_repo(Side& side) {
  add_edge(side.db, "1");
  side.commit("one");
  const std::string first = head_of(side.db);
  add_edge(side.db, "2");
  side.commit("two");
  change_store(side.db, [](const store::CausalStore& s) { exec_sql(s, "DELETE FROM causal_edges WHERE from_id = 'd-2'"); });
  side.commit("back to one");
  EXPECT_EQ(head_of(side.db), first);
  return first;
}

TEST(SyncClientCliTest, HistoryCyclesEndEveryWalk) {
  Side a("agent-a");
  const std::string first = cyclic_repo(a);
  const std::string cycle = "history cycle at " + first.substr(0, 8) + "\n";
  TempDir other;
  RunResult r = a.run({"push", other.file("remote.qv")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, cycle);

  Side b("agent-b");
  r = run_quorvane({"clone", a.db + ".qv", "--db", b.db}, b.env);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, cycle);

  Side c("agent-c");
  add_edge(c.db, "c");
  c.commit("c");
  r = c.run({"pull", a.db + ".qv"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, cycle);
}

// Lists every path under `root`.
std::set<std::string> tree(const std::string& root) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) out.insert(e.path().string());
  return out;
}

TEST(SyncClientCliTest, HostileRemotesFailClearlyAndTouchNothingOutside) {
  Side source("agent-a");
  add_edge(source.db, "1");
  source.commit("one");
  const std::string first = head_of(source.db);
  add_edge(source.db, "2");
  source.commit("two");
  const std::string second = head_of(source.db);
  const std::string first_text = read_file(source.db + ".qv/objects/" + first);
  const std::string second_text = read_file(source.db + ".qv/objects/" + second);
  std::string bad_parent = second_text;
  bad_parent.replace(bad_parent.find(first), first.size(), "../../../../outside");

  struct Case {
    std::string name;
    std::string ref;
    std::map<std::string, std::string> objects;
    std::string error;
  } cases[] = {
      {"ref body", "../../etc/passwd", {}, "invalid commit hash: ../../etc/passwd\n"},
      {"parent", second, {{second, bad_parent}}, "invalid commit hash: ../../../../outside\n"},
      {"content", second,
       {{second, first_text}},
       "commit " + second.substr(0, 8) + " failed integrity check (hash mismatch: object corrupted)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same remote as a directory and behind an HTTP server.
    TempDir place;
    const std::string dir = place.file("hostile.qv");
    fs::create_directories(dir + "/refs/heads");
    fs::create_directories(dir + "/objects");
    write_file(dir + "/refs/heads/main", c.ref);
    for (const auto& [name, text] : c.objects) write_file(dir + "/objects/" + name, text);
    ScriptedHttpServer http([&](const SeenRequest& req) {
      if (req.target == "/agents/x/refs/heads/main") return CannedAnswer{.body = c.ref};
      for (const auto& [name, text] : c.objects) {
        if (req.target == "/agents/x/objects/" + name) return CannedAnswer{.body = text};
      }
      return CannedAnswer{.status = 404};
    });
    for (const std::string& remote : {dir, http.url() + "/agents/x"}) {
      Side victim("agent-v");
      const auto before = tree(place.path());
      RunResult r = run_quorvane({"clone", remote, "--db", victim.db}, victim.env);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, c.error);
      // The failed clone took away what it had made.
      EXPECT_EQ(tree(victim.home.path()), std::set<std::string>{});
      r = run_quorvane({"pull", remote, "--db", victim.db}, victim.env);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, c.error);
      EXPECT_EQ(tree(place.path()), before);
      // Nothing was stored in the victim's objects/, and nothing outside its home.
      const std::string objects = victim.db + ".qv/objects";
      EXPECT_TRUE(!fs::exists(objects) || fs::is_empty(objects));
      for (const auto& path : tree(victim.home.path())) {
        EXPECT_TRUE(path.starts_with(victim.db)) << path;
      }
    }
    for (const auto& req : http.requests()) {
      EXPECT_TRUE(req.target == "/agents/x/refs/heads/main" || req.target.starts_with("/agents/x/objects/"))
          << req.target;
      EXPECT_EQ(req.target.find(".."), std::string::npos) << req.target;
    }
  }
}

// A remote's ref is read only as a regular file of at most the ref size
// limit, and a text that is not a commit name is shown as a short, escaped
// prefix: nothing that was placed at the ref is echoed, and nothing but a
// missing or blank ref reads as an empty remote.
TEST(SyncClientCliTest, RefsThatAreNoRefsAreErrorsShownShortly) {
  TempDir place;
  const std::string secret = place.file("secret.txt");
  write_file(secret, "root:x:0:0:root:/root:/bin/bash\nsecret-line\n");
  const std::string huge(5 * 1024 * 1024, 'a');
  const std::string escapes = "\x1b]0;owned\x07" + std::string(100, 'f');
  const std::string shown_escapes = "\\x1b]0;owned\\x07" + std::string(54, 'f') + "…";
  struct Case {
    std::string name;
    std::function<void(const std::string& ref)> place_ref;  // the local remote's ref
    std::string local_error;                                // after "cannot read remote ref {ref}: " when not empty
    std::optional<std::string> http_body;                   // the same ref from a server
    std::string http_error;
  } cases[] = {
      {"symlink to another file", [&](const std::string& ref) { fs::create_symlink(secret, ref); },
       "not a regular file", std::nullopt, ""},
      {"directory", [](const std::string& ref) { fs::create_directory(ref); }, "not a regular file", std::nullopt,
       ""},
      {"fifo", [](const std::string& ref) { ASSERT_EQ(mkfifo(ref.c_str(), 0600), 0); }, "not a regular file",
       std::nullopt, ""},
      {"over the ref size limit", [&](const std::string& ref) { write_file(ref, huge); }, "larger than 4096 bytes",
       huge, "GET refs: a ref of 5242880 bytes is over the 4096-byte limit"},
      {"control characters", [&](const std::string& ref) { write_file(ref, escapes); }, "", escapes,
       "invalid commit hash: " + shown_escapes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir remote_place;
    const std::string dir = remote_place.file("hostile.qv");
    fs::create_directories(dir + "/refs/heads");
    fs::create_directories(dir + "/objects");
    const std::string ref = dir + "/refs/heads/main";
    c.place_ref(ref);
    const std::string local_error =
        c.local_error.empty() ? "invalid commit hash: " + shown_escapes : "cannot read remote ref " + ref + ": " + c.local_error;
    std::vector<std::pair<std::string, std::string>> remotes = {{dir, local_error}};
    std::optional<ScriptedHttpServer> http;
    if (c.http_body) {
      http.emplace([&](const SeenRequest&) { return CannedAnswer{.body = *c.http_body}; });
      remotes.emplace_back(http->url() + "/agents/x", c.http_error);
    }
    for (const auto& [remote, error] : remotes) {
      SCOPED_TRACE(remote);
      Side victim("agent-v");
      for (const std::vector<std::string>& args :
           {std::vector<std::string>{"clone", remote, "--db", victim.db},
            std::vector<std::string>{"pull", remote, "--db", victim.db}}) {
        const RunResult r = run_quorvane(args, victim.env);
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_EQ(r.err, error + "\n") << args[0];
        EXPECT_EQ(r.out.find("remote is empty"), std::string::npos) << args[0];
        EXPECT_EQ(r.err.find("secret-line"), std::string::npos) << args[0];
      }
    }
  }
}

TEST(SyncClientCliTest, PullStopsWhenItsBackupCannotBeWritten) {
  Side a("agent-a");
  TempDir shared;
  const std::string remote = shared.file("remote.qv");
  add_edge(a.db, "1");
  a.commit("one");
  expect_ok(a.run({"push", remote}));
  Side b("agent-b");
  expect_ok(run_quorvane({"clone", remote, "--db", b.db}, b.env));
  add_edge(a.db, "2");
  a.commit("two");
  expect_ok(a.run({"push", remote}));

  // A backups directory where no file can be created, even by root.
  const std::string backups = b.db + ".qv/backups";
  fs::remove_all(backups);
  fs::create_directory_symlink("/proc/self", backups);
  const std::string head_before = head_of(b.db);
  const RunResult r = b.run({"pull"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("pre-pull backup failed: ")) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(b.edges(), "1");
  EXPECT_EQ(head_of(b.db), head_before);
}

TEST(SyncClientCliTest, MissingLocalRemotesAreErrors) {
  Side a("agent-a");
  TempDir other;
  const std::string missing = other.file("nowhere.qv");
  add_edge(a.db, "1");
  a.commit("one");
  RunResult r = a.run({"pull", missing});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "remote directory not found: " + missing + "\n");
  Side b("agent-b");
  r = run_quorvane({"clone", missing, "--db", b.db}, b.env);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "remote directory not found: " + missing + "\n");
  EXPECT_FALSE(fs::exists(b.db));
  EXPECT_FALSE(fs::exists(b.db + ".qv"));
}

// Database paths that are not UTF-8 are used byte for byte: the commands
// work on the files named, and create no others.
TEST(SyncClientCliTest, DatabasePathsAreUsedAsBytes) {
  Side a("agent-a");
  a.db = a.home.file("m\xff.db");
  add_edge(a.db, "1");
  a.commit("one");
  TempDir shared;
  const std::string remote = shared.file("r\xfe.qv");
  expect_ok(a.run({"push", remote}));
  const std::string cloned = a.home.file("c\xfe.db");
  expect_ok(run_quorvane({"clone", remote, "--db", cloned}, a.env));
  expect_ok(a.run({"pull", remote}));
  EXPECT_EQ(query_text(cloned, "SELECT count(*) FROM causal_edges"), "1");
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(a.home.path())) {
    const std::string name = e.path().filename().string();
    if (!name.ends_with("-wal") && !name.ends_with("-shm")) names.insert(name);
  }
  EXPECT_EQ(names, (std::set<std::string>{"m\xff.db", "m\xff.db.qv", "c\xfe.db", "c\xfe.db.qv"}));
}

TEST(SyncClientCliTest, RemoteCommandKeepsTheFileOwnerOnlyAndItsUnknownMembers) {
  Side side("agent-a");
  const std::string config = side.db + ".qv/config.json";
  RunResult r = side.run({"remote", "list"});
  expect_ok(r);
  EXPECT_EQ(r.out, "(no remotes configured)\n");
  EXPECT_TRUE(fs::is_directory(side.db + ".qv/refs/heads"));

  write_file(config, R"({"custom":{"keep":true},"remotes":{"odd":{"url":7}}})");
  // A relative local path is stored absolute; a URL as typed.
  r = run_quorvane({"remote", "add", "origin", "../other.qv", "--db", side.db}, side.env);
  expect_ok(r);
  const std::string absolute = (fs::current_path().parent_path() / "other.qv").string();
  EXPECT_EQ(r.out, "remote origin → " + absolute + "\n");
  expect_ok(side.run({"remote", "add", "cloud", "http://127.0.0.1:9/agents/x/"}));
  r = side.run({"remote", "ls"});
  EXPECT_EQ(r.out, "cloud\thttp://127.0.0.1:9/agents/x/\norigin\t" + absolute + "\n");

  struct stat st {};
  ASSERT_EQ(::stat(config.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto doc = nlohmann::json::parse(read_file(config));
  EXPECT_EQ(doc.at("custom").at("keep"), true);
  EXPECT_EQ(doc.at("remotes").at("odd").at("url"), 7);

  const std::string before = read_file(config);
  r = side.run({"remote", "remove", "nope"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "no remote named 'nope'\n");
  EXPECT_EQ(read_file(config), before);
  r = side.run({"remote", "rm", "cloud"});
  EXPECT_EQ(r.out, "remote cloud removed\n");

  // A file that does not parse is reported and left alone.
  write_file(config, "{ not json");
  r = side.run({"remote", "add", "x", "/tmp/x.qv"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with(config + " is not valid JSON")) << r.err;
  EXPECT_EQ(read_file(config), "{ not json");
}

}  // namespace
}  // namespace quorvane::test
