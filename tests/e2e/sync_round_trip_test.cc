// Two stores that share a history through a remote, with the built program
// only: A commits and pushes, B clones, A pushes more and B pulls, a
// session commit pushes, both sides commit apart and the histories diverge.
// Once against a `quorvane http` sync server whose agent space `cloud
// register` opened (and whose token `cloud revoke` closes again), once
// against a plain snapshot directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/snapshot/snapshot_test_util.h"
#include "core/store/store.h"
#include "tests/e2e/quorvane_process.h"
#include "tests/e2e/sync_server_process.h"
#include "tests/support/files.h"
#include "tests/support/store_fixture.h"

namespace quorvane::test {
namespace {

namespace fs = std::filesystem;

// One database and the environment its commands run in.
struct Peer {
  std::string db;
  EnvChanges env;

  RunResult run(std::vector<std::string> args, EnvChanges extra = {}) const {
    args.push_back("--db");
    args.push_back(db);
    EnvChanges e = env;
    for (auto& x : extra) e.push_back(std::move(x));
    return run_quorvane(std::move(args), e);
  }
  // Runs and expects success; returns stdout.
  std::string ok(std::vector<std::string> args, EnvChanges extra = {}) const {
    const RunResult r = run(args, std::move(extra));
    EXPECT_EQ(r.status, 0) << args[0] << ": " << r.err;
    return r.out;
  }
  void add_lesson(const std::string& name) const {
    fs::create_directories(fs::path(db).parent_path());
    auto s = store::CausalStore::open(db);
    ASSERT_TRUE(s.ok()) << s.error().chain();
    insert_edge(*s, {.from_id = "d-" + name, .from_text = "decide " + name, .to_id = "o-" + name,
                     .to_text = "outcome of " + name});
  }
  std::string head() const { return read_file(db + ".qv/refs/heads/main"); }
  std::string edges() const { return query_text(db, "SELECT count(*) FROM causal_edges"); }
  std::string chunks() const { return query_text(db, "SELECT count(*) FROM chunks"); }
};

class SyncRoundTripTest : public ::testing::Test {
 protected:
  Peer side(const std::string& name) const {
    return {home_.file(name + "/memory.db"),
            clean_env(home_.path(), without_sync_tokens({{"QUORVANE_AGENT_ID", "agent-" + name}}))};
  }

  // The shared part of both round trips, from A's first commits to the
  // diverged histories. `remote` is what A names the remote by, `source`
  // what B clones, `label` how messages show the remote, `b_env` what B's
  // clone needs in its environment; `b_pushes_first` picks the side whose
  // push is refused at the end (the other one).
  void round_trip(const Peer& a, const Peer& b, const std::string& remote, const std::string& source,
                  const std::string& label, const EnvChanges& b_env, bool b_pushes_first) {
    a.add_lesson("one");
    a.ok({"commit", "-m", "one"});
    a.add_lesson("two");
    a.ok({"commit", "-m", "two"});
    EXPECT_EQ(a.ok({"push", remote}), "pushed 2 commit(s) \xE2\x86\x92 " + label + "\n");

    // Clone: the same records, the same head, the remote recorded as origin.
    std::string out = b.ok({"clone", source}, b_env);
    EXPECT_TRUE(out.starts_with("Cloned agent agent-a \xC2\xB7 edges 2 \xC2\xB7 meta_edges 0 \xC2\xB7 chunks 4\n"))
        << out;
    EXPECT_NE(out.find("  origin \xE2\x86\x92 " + label + "\n"), std::string::npos) << out;
    EXPECT_EQ(b.edges(), a.edges());
    EXPECT_EQ(b.chunks(), a.chunks());
    EXPECT_EQ(b.head(), a.head());
    const auto config = nlohmann::json::parse(read_file(b.db + ".qv/config.json"));
    ASSERT_TRUE(config["remotes"].contains("origin")) << config.dump();

    // A moves on; B pulls the one new commit, after a backup of its database.
    a.add_lesson("three");
    a.ok({"commit", "-m", "three"});
    EXPECT_EQ(a.ok({"push", remote}), "pushed 1 commit(s) \xE2\x86\x92 " + label + "\n");
    out = b.ok({"pull"});
    const auto lines = split_lines(out);
    ASSERT_EQ(lines.size(), 4u) << out;
    EXPECT_EQ(lines[0], "pulled 1 commit(s) \xE2\x86\x92 working tree updated (edges 3, meta_edges 0, chunks 6)");
    ASSERT_TRUE(lines[2].starts_with("  pre-pull backup: ")) << out;
    EXPECT_TRUE(fs::exists(lines[2].substr(19))) << lines[2];
    EXPECT_EQ(lines[3], "  local-only uncommitted records (if any) are preserved; commit to snapshot them");
    EXPECT_EQ(b.head(), a.head());
    EXPECT_EQ(b.ok({"pull"}), "already up to date\n");

    // A session commit pushes what it commits.
    a.add_lesson("four");
    out = a.ok({"session-commit", "--push", remote});
    EXPECT_TRUE(out.ends_with("pushed 1 commit(s) \xE2\x86\x92 " + label +
                              "\nsession-commit: session (auto): 1 new lesson(s) (0 decisions, 0 events)\n"))
        << out;
    EXPECT_TRUE(b.ok({"pull"}).starts_with("pulled 1 commit(s)"));

    // Both commit apart; one side pushes first, and the other side's history
    // no longer leads to the remote's head: it may neither push nor pull.
    a.add_lesson("a-only");
    a.ok({"commit", "-m", "a side"});
    b.add_lesson("b-only");
    b.ok({"commit", "-m", "b side"});
    const Peer& first = b_pushes_first ? b : a;
    const Peer& late = b_pushes_first ? a : b;
    // A names the remote; B reaches it as its origin.
    auto with_remote = [&](const Peer& s, std::string command) {
      std::vector<std::string> args{std::move(command)};
      if (&s == &a) args.push_back(remote);
      return args;
    };
    EXPECT_EQ(first.ok(with_remote(first, "push")), "pushed 1 commit(s) \xE2\x86\x92 " + label + "\n");
    RunResult r = late.run(with_remote(late, "push"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "remote has commit(s) you don't (remote HEAD " + first.head().substr(0, 8) +
                         ") \xE2\x80\x94 pull first (fast-forward check)\n");
    r = late.run(with_remote(late, "pull"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "histories diverged: local HEAD " + late.head().substr(0, 8) +
                         " is not on the remote's chain (remote has 5 commit(s) you lack). No merge in MVP \xE2\x80\x94 "
                         "pull is fast-forward only. Clone the remote into a fresh --db if you want its state (your "
                         "uncommitted records can be re-imported from a backup or export).\n");
  }

  TempDir home_;
};

TEST_F(SyncRoundTripTest, ThroughASyncServerAgentSpace) {
  SyncServerProcess server;
  const Peer a = side("a");
  const Peer b = side("b");
  const std::string space = server.url() + "/agents/alpha";
  const EnvChanges admin = {{"QUORVANE_ADMIN_TOKEN", kTestAdminToken}};
  EXPECT_TRUE(a.ok({"cloud", "register", "alpha", server.url()}, admin).starts_with("registered agent 'alpha'"));
  const std::string token = nlohmann::json::parse(read_file(a.db + ".qv/config.json"))["remotes"]["alpha"]["token"];

  round_trip(a, b, "alpha", space, space, {{"QUORVANE_HTTP_AUTH_TOKEN", token}}, /*b_pushes_first=*/true);
  // B's origin carries the token it cloned with.
  EXPECT_EQ(nlohmann::json::parse(read_file(b.db + ".qv/config.json"))["remotes"]["origin"]["token"], token);

  // Revoked: the old token opens nothing any more.
  EXPECT_EQ(a.ok({"cloud", "revoke", "alpha", server.url()}, admin),
            "revoked token for agent 'alpha' and dropped the local remote\n");
  const RunResult r = a.run({"push", space}, {{"QUORVANE_HTTP_AUTH_TOKEN", token}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "GET refs \xE2\x86\x92 HTTP 401: unauthorized: missing or invalid bearer token (the agent's token may "
            "have been replaced by a newer `cloud register`: its new token is in the config.json of the snapshot "
            "directory (<db>.qv) where it ran; put it in QUORVANE_HTTP_AUTH_TOKEN or in this remote's \"token\")\n");
  EXPECT_EQ(b.run({"pull"}).err, r.err);
}

TEST_F(SyncRoundTripTest, ThroughALocalSnapshotDirectory) {
  const Peer a = side("a");
  const Peer b = side("b");
  const std::string remote = home_.file("shared/team.qv");
  round_trip(a, b, remote, remote, remote, {}, /*b_pushes_first=*/false);
}

}  // namespace
}  // namespace quorvane::test
