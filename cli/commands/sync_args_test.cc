/*
 * Runs parse_sync_args over a table of argument lists, each expecting either a remote and a
 * database path or one exact error message.
 */
#include "cli/commands/sync_args.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quorvane::cli {
namespace {

TEST(SyncArgs, RemoteDbAndErrors) {
  // An empty error means the case must succeed. The three-argument case shows "--db" taking
  // "--weird" as its path while "-x" becomes the remote.
  struct Case {
    CommandArgs args;
    std::optional<std::string> remote;
    std::string db;     // expected when ok
    std::string error;  // expected when not empty
  } cases[] = {
      {{"origin", "--db", "a.db"}, "origin", "a.db", ""},
      {{"--db", "a.db", "--db", "b.db"}, std::nullopt, "b.db", ""},
      {{"-x", "--db", "--weird"}, "-x", "--weird", ""},
      {{"", "--db", "a.db"}, "", "a.db", ""},
      {{"--x"}, std::nullopt, "", "unknown flag: --x"},
      {{"a", "b"}, std::nullopt, "", "unexpected extra argument: b"},
      {{"a", "--db"}, std::nullopt, "", "--db requires a path"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_sync_args(c.args);
    if (!c.error.empty()) {
      ASSERT_FALSE(parsed.ok());
      EXPECT_EQ(parsed.error().what(), c.error);
      continue;
    }
    ASSERT_TRUE(parsed.ok()) << parsed.error().what();
    EXPECT_EQ(parsed->remote, c.remote);
    EXPECT_EQ(parsed->db_path, c.db);
  }
}

}  // namespace
}  // namespace quorvane::cli
