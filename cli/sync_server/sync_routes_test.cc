/*
 * Tests the sync route handlers directly, without the HTTP layer, against a sync root inside a
 * temporary directory. They cover the agent-id and object-name rules, the order in which PUT
 * checks refuse, round trips of objects and the ref with their file modes, concurrent ref writes
 * watched by a reader, the register, list and revoke cycle, and how the sync state picks its admin
 * token. Each handler is called with the values a route would pass.
 */
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/snapshot/commit_hash.h"
#include "cli/sync_server/sync_auth.h"
#include "cli/sync_server/sync_handlers.h"
#include "cli/sync_server/sync_state.h"
#include "cli/sync_server/sync_storage.h"
#include "tests/support/fake_model_server.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace quorvane::sync {
namespace {

namespace fs = std::filesystem;

// 64 lower-case hex digits, a valid object name.
const std::string kHash(64, 'a');

std::string object_for(const std::string& hash, std::string_view payload = "{\"k\":1}") {
  // The meta line names `hash`; the payload after it is never checked against that hash.
  return "{\"format_version\":1,\"hash\":\"" + hash + "\"}\n" + std::string(payload);
}

int mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // Only the permission bits, compared with 0600 below.
  return static_cast<int>(st.st_mode & 0777);
}

struct SyncRoutes : ::testing::Test {
  test::TempDir dir;
  // Not created beforehand, so a test can check that a refused request created nothing.
  std::string root = dir.path() + "/sync";
};

TEST(AgentId, Rule) {
  // An id of 64 characters passes and one of 65 fails; "alpha-1.B_c" passes, while empty, ".",
  // "..", a blank, a slash, a percent sign or a non-ASCII letter fails.
  EXPECT_TRUE(is_valid_agent_id("alpha-1.B_c"));
  EXPECT_TRUE(is_valid_agent_id(std::string(64, 'x')));
  for (const std::string& bad : std::vector<std::string>{"", std::string(65, 'x'), ".", "..", "a b", "a/b", "\xc3\xa9", "a%2Fb"}) {
    EXPECT_FALSE(is_valid_agent_id(bad)) << bad;
  }
  // An object name is exactly 64 lower-case hex digits: upper case, 63 digits or a 'g' fail.
  EXPECT_TRUE(is_object_name(kHash));
  EXPECT_FALSE(is_object_name(std::string(64, 'A')));
  EXPECT_FALSE(is_object_name(std::string(63, 'a')));
  EXPECT_FALSE(is_object_name(std::string(63, 'a') + "g"));
}

TEST_F(SyncRoutes, PutObjectChecksInOrder) {
  struct Case {
    std::string agent, hash;
    std::string_view body;
    int status;
    std::string message;
  };
  // One byte over the cap, which is what the HTTP layer delivers for any larger body.
  const std::string over(kMaxObjectBytes + 1, 'x');
  const std::string ok = object_for(kHash), upper = object_for(std::string(64, 'A'));
  // trailing is valid JSON followed by " x" on the same line, which the meta check refuses.
  const std::string trailing = "{\"hash\":\"" + kHash + "\"} x\n", other = object_for(std::string(64, 'b'));
  // Each case passes every check before the one it fails; the first is wrong in every way and
  // still gets 413, so size comes first.
  const Case cases[] = {
      {"a b", "bad", over, 413, "object exceeds 64 MiB"},
      {"a b", kHash, ok, 400, "bad agent id"},
      {"alpha", std::string(63, 'a'), ok, 400, "bad object hash"},
      {"alpha", std::string(64, 'A'), upper, 400, "bad object hash"},
      {"alpha", "../../" + std::string(58, 'a'), "x", 400, "bad object hash"},
      {"alpha", kHash, "\xff\n", 400, "object must be UTF-8 text"},
      {"alpha", kHash, "", 400, "empty object"},
      {"alpha", kHash, "\n", 400, "first line must be the meta JSON"},
      {"alpha", kHash, trailing, 400, "first line must be the meta JSON"},
      {"alpha", kHash, "[1]\n", 400, "meta.hash does not match the object name"},
      {"alpha", kHash, "{\"hash\":5}\n", 400, "meta.hash does not match the object name"},
      {"alpha", kHash, other, 400, "meta.hash does not match the object name"},
  };
  for (const auto& c : cases) {
    const SyncAnswer a = handle_sync_put_object(root, c.agent, c.hash, c.body);
    EXPECT_EQ(a.status, c.status) << c.message;
    EXPECT_EQ(a.body, c.message);
    EXPECT_EQ(a.content_type, kSyncTextPlain);
  }
  // Since no case got past its checks, the root directory was never created.
  EXPECT_FALSE(fs::exists(root)) << "a refused PUT writes nothing";
}

TEST_F(SyncRoutes, ObjectRoundTripStoresBytesAsSent) {
  // A CRLF meta line is accepted and kept; the payload is not checked.
  const std::string body = "{\"hash\":\"" + kHash + "\"}\r\nnot the payload of that hash";
  const SyncAnswer put = handle_sync_put_object(root, "alpha", kHash, body);
  EXPECT_EQ(put.status, 201);
  EXPECT_TRUE(put.body.empty());
  // The object file is readable and writable by its owner only.
  EXPECT_EQ(mode_of(object_path(root, "alpha", kHash)), 0600);
  SyncAnswer get = handle_sync_get_object(root, "alpha", kHash);
  EXPECT_EQ(get.status, 200);
  EXPECT_EQ(get.content_type, "application/octet-stream");
  EXPECT_EQ(get.body, body);
  // A second PUT replaces the first (an object of exactly the cap is in
  // the end-to-end test and the benchmark).
  EXPECT_EQ(handle_sync_put_object(root, "alpha", kHash, object_for(kHash)).status, 201);
  EXPECT_EQ(handle_sync_get_object(root, "alpha", kHash).body, object_for(kHash));

  EXPECT_EQ(handle_sync_get_object(root, "alpha", std::string(64, 'c')).body, "object not found");
  // An unknown agent simply has no object file, so 404 rather than 400.
  EXPECT_EQ(handle_sync_get_object(root, "nobody", kHash).status, 404);
  EXPECT_EQ(handle_sync_get_object(root, "alpha", "abc").body, "bad object hash");
  EXPECT_EQ(handle_sync_get_object(root, "..", kHash).body, "bad agent id");
}

TEST_F(SyncRoutes, RefRoundTrip) {
  EXPECT_EQ(handle_sync_get_ref(root, "alpha").body, "remote is empty (no ref yet)");
  // The blanks and newline are trimmed; the ref is stored and served as the bare hash.
  EXPECT_EQ(handle_sync_put_ref(root, "alpha", "  " + kHash + "\n").status, 204);
  EXPECT_EQ(mode_of(ref_path(root, "alpha")), 0600);
  const SyncAnswer get = handle_sync_get_ref(root, "alpha");
  EXPECT_EQ(get.status, 200);
  EXPECT_EQ(get.content_type, "text/plain");
  EXPECT_EQ(get.body, kHash);

  struct Case {
    std::string body;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {std::string(kMaxRefBytes + 1, ' '), 413, "ref body exceeds 4 KiB"},
      {std::string(kMaxRefBytes - 64, ' ') + kHash, 204, ""},
      {"\xff", 400, "ref must be plain text"},
      {std::string(63, 'a'), 400, "ref must be a 64-hex commit hash"},
      {std::string(65, 'a'), 400, "ref must be a 64-hex commit hash"},
      {std::string(63, 'a') + "g", 400, "ref must be a 64-hex commit hash"},
      {"../" + std::string(61, 'a'), 400, "ref must be a 64-hex commit hash"},
  };
  for (const auto& c : cases) {
    const SyncAnswer a = handle_sync_put_ref(root, "alpha", c.body);
    EXPECT_EQ(a.status, c.status) << c.message;
    EXPECT_EQ(a.body, c.message);
  }
  EXPECT_EQ(handle_sync_put_ref(root, "a/b", kHash).body, "bad agent id");
  EXPECT_EQ(handle_sync_get_ref(root, "alpha").body, kHash);
}

TEST_F(SyncRoutes, ConcurrentRefWritesNeverShowAPartialFile) {
  std::vector<std::string> names;
  // 100 distinct valid names: the digests of "0" to "99".
  for (int i = 0; i < 100; ++i) {
    snapshot::Sha256 h;
    h.update(std::to_string(i));
    names.push_back(h.hex_digest());
  }
  ASSERT_EQ(handle_sync_put_ref(root, "alpha", names[0]).status, 204);
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  // Counts any answer that is not a 200 with a whole valid name, which a partly written ref would
  // cause.
  std::thread reader([&] {
    while (!done) {
      const SyncAnswer a = handle_sync_get_ref(root, "alpha");
      if (a.status != 200 || !is_object_name(a.body)) ++bad;
    }
  });
  std::vector<std::thread> writers;
  std::atomic<int> failed{0};
  for (int t = 0; t < 10; ++t) {
    writers.emplace_back([&, t] {
      // Writer t writes names t, t+10, ..., t+90, so all 100 are written once.
      for (int i = t; i < 100; i += 10) {
        if (handle_sync_put_ref(root, "alpha", names[static_cast<std::size_t>(i)]).status != 204) ++failed;
      }
    });
  }
  for (auto& w : writers) w.join();
  // A final write after the writers joined fixes which name is last, whatever order the threads
  // ran in.
  ASSERT_EQ(handle_sync_put_ref(root, "alpha", names[99]).status, 204);
  done = true;
  reader.join();
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(handle_sync_get_ref(root, "alpha").body, names[99]);
  // No temporary file is left beside the ref.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(fs::path(ref_path(root, "alpha")).parent_path())) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST_F(SyncRoutes, RegisterListRevoke) {
  EXPECT_EQ(handle_sync_list_agents(root).body, "{\"agents\":[]}");
  const SyncAnswer first = handle_sync_register(root, "alpha");
  ASSERT_EQ(first.status, 200);
  EXPECT_EQ(first.content_type, "application/json");
  const auto j = nlohmann::json::parse(first.body);
  // nlohmann's default object keeps keys sorted, which puts agent_id, rotated and token in this
  // order.
  EXPECT_EQ(first.body.find("{\"agent_id\":\"alpha\",\"rotated\":false,\"token\":\""), 0u);
  const std::string token = j["token"];
  ASSERT_EQ(token.size(), 48u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  snapshot::Sha256 h;
  h.update(token);
  // The file holds only "sha256:" and the token's digest, and is owner-only.
  EXPECT_EQ(test::read_file(token_path(root, "alpha")), "sha256:" + h.hex_digest());
  EXPECT_EQ(mode_of(token_path(root, "alpha")), 0600);

  const SyncAnswer second = handle_sync_register(root, "alpha");
  const auto j2 = nlohmann::json::parse(second.body);
  EXPECT_TRUE(j2["rotated"].get<bool>());
  EXPECT_NE(j2["token"], j["token"]);
  const std::string old_header = "Bearer " + token, new_header = "Bearer " + j2["token"].get<std::string>();
  // agent_auth returns an answer to refuse: after rotation the first token is refused and the new
  // one admitted.
  EXPECT_TRUE(agent_auth(root, std::nullopt, std::string("alpha"), &old_header));
  EXPECT_FALSE(agent_auth(root, std::nullopt, std::string("alpha"), &new_header));

  EXPECT_EQ(handle_sync_register(root, std::string(65, 'a')).body, "bad agent id");
  EXPECT_EQ(handle_sync_register(root, "a b").status, 400);

  // Listing: byte order, directories with valid names only; an empty token
  // file still counts as a token.
  fs::create_directories(root + "/agents/beta");
  // "Alpha" lists before "alpha" since 'A' is 0x41 and 'a' is 0x61.
  fs::create_directories(root + "/agents/Alpha");
  fs::create_directories(root + "/agents/with space");
  fs::create_directories(root + "/agents/gamma");
  // Listing counts this empty file as a token, while agent_auth treats an empty token file as
  // absent.
  test::write_file(root + "/agents/gamma/token", "");
  // A regular file is left out even though "file" is a valid id.
  test::write_file(root + "/agents/file", "x");
  EXPECT_EQ(handle_sync_list_agents(root).body,
            "{\"agents\":[{\"agent_id\":\"Alpha\",\"has_token\":false},{\"agent_id\":\"alpha\",\"has_token\":true},"
            "{\"agent_id\":\"beta\",\"has_token\":false},{\"agent_id\":\"gamma\",\"has_token\":true}]}");

  EXPECT_EQ(handle_sync_revoke_token(root, "alpha").status, 204);
  const SyncAnswer again = handle_sync_revoke_token(root, "alpha");
  EXPECT_EQ(again.status, 404);
  EXPECT_EQ(again.body, "no token for this agent");
  // Revoking keeps the agent directory, so alpha still lists, now without a token.
  EXPECT_NE(handle_sync_list_agents(root).body.find("{\"agent_id\":\"alpha\",\"has_token\":false}"), std::string::npos);
  EXPECT_EQ(handle_sync_revoke_token(root, "..").body, "bad agent id");
  // A directory named token counts as present, but unlink cannot remove it, so revoke answers 500.
  fs::create_directories(root + "/agents/delta/token");
  const SyncAnswer dir_token = handle_sync_revoke_token(root, "delta");
  EXPECT_EQ(dir_token.status, 500);
  EXPECT_EQ(dir_token.body.rfind("remove: ", 0), 0u);
}

TEST(SyncStateTest, AdminTokenFallsBackToServerToken) {
  {
    test::ModelEnv env;
    // Blanks around the admin token are trimmed.
    env.set("QUORVANE_ADMIN_TOKEN", "  adm  ");
    EXPECT_EQ(make_sync_state("r", std::string("srv")).admin_token, "adm");
  }
  {
    test::ModelEnv env;
    env.set("QUORVANE_ADMIN_TOKEN", "  ");
    // A blank admin token falls back to the server token; with neither there is no admin token, so
    // admin_auth refuses everything.
    EXPECT_EQ(make_sync_state("r", std::string("srv")).admin_token, "srv");
    EXPECT_EQ(make_sync_state("r", std::nullopt).admin_token, std::nullopt);
  }
}

}  // namespace
}  // namespace quorvane::sync
