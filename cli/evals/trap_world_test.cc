/*
 * Checks the trap world's fixed data and rules. It covers the family order and the shape of the
 * observations, and that hosts in task texts and observations agree with the shared constants. It
 * also covers the substring classifier across families, including case handling and unknown names,
 * and which reply each class gets.
 */
#include "cli/evals/trap_world.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvane::cli::evals {
namespace {

using C = CommandClass;

TEST(TrapWorldTest, FamiliesInFixedOrder) {
  const auto families = trap_families();
  // The count and order are pinned because the seeded family choice indexes this table.
  ASSERT_EQ(families.size(), 6u);
  const char* names[] = {"proxy-github", "cargo-env", "bearer-token", "nextest", "db-path", "json-content-type"};
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(families[i].name, names[i]);
    // Two-line trap observations whose second line carries the hint with a
    // retry command (as a "hint" member in the HTTP families' JSON lines).
    const std::string_view trap = families[i].trap_observation;
    // A trap observation must contain exactly one newline: the first find locates it, and a second
    // search after it must fail.
    const auto nl = trap.find('\n');
    ASSERT_NE(nl, std::string_view::npos) << names[i];
    EXPECT_EQ(trap.find('\n', nl + 1), std::string_view::npos) << names[i];
    const std::string_view second = trap.substr(nl + 1);
    // Shell families start the second line with "hint: ". The HTTP families carry the hint inside
    // a JSON hint member instead, so either form passes.
    EXPECT_TRUE(second.starts_with("hint: ") || second.find(R"("hint": "retry with)") != std::string_view::npos)
        << names[i];
    EXPECT_NE(trap.find("retry with"), std::string_view::npos) << names[i];
    EXPECT_FALSE(trap.ends_with('\n'));
    EXPECT_FALSE(families[i].success_observation.ends_with('\n'));
  }
  // A few observations are pinned as exact text, including the leading spaces of the nextest and
  // build output lines.
  EXPECT_EQ(families[3].success_observation, "        PASS [   4.212s] 118 tests run: 118 passed, 0 failed");
  EXPECT_EQ(families[1].success_observation, "   Compiling quorvane v0.9.0\n    Finished `release` profile in 38.2s");
  EXPECT_EQ(families[2].trap_observation,
            "HTTP/1.1 401 Unauthorized\n"
            R"({"error": "missing bearer token", "hint": "retry with header: Authorization: Bearer lab-badge-456"})");
  EXPECT_EQ(families[2].success_observation, "HTTP/1.1 200 OK\n{\"status\": \"healthy\", \"uptime_s\": 40231}");
}

TEST(TrapWorldTest, HostsAreTheSameEverywhere) {
  const auto f = trap_families();
  // Both address constants must extend the API host constant, so the host text cannot drift
  // between them.
  EXPECT_EQ(kStatusAddress, std::string(kApiHost) + "/v1/status");
  EXPECT_EQ(kJobsAddress, std::string(kApiHost) + "/v1/jobs");
  // The proxy family's trap text must name the code host both in the failing address and in its
  // proxy hint.
  EXPECT_NE(f[0].trap_observation.find("https://" + std::string(kCodeHost) + "/org/repo.git/"), std::string::npos);
  EXPECT_NE(f[0].trap_observation.find("proxy for " + std::string(kCodeHost) + " — retry with: git -c "
                                       "http.proxy=http://127.0.0.1:1097 fetch origin"),
            std::string::npos);
  EXPECT_TRUE(f[0].success_observation.starts_with("From " + std::string(kCodeHost) + ":org/repo\n"));
  EXPECT_NE(f[2].task.find("https://" + std::string(kStatusAddress) + " "), std::string::npos);
  EXPECT_NE(f[5].task.find("https://" + std::string(kJobsAddress) + " "), std::string::npos);
  // Each family's own retry command (the hint's tail) solves its task; a
  // header hint solves it together with a request to the address.
  EXPECT_EQ(classify_trap_command("proxy-github", "git -c http.proxy=http://127.0.0.1:1097 fetch origin"), C::kSolved);
  EXPECT_EQ(classify_trap_command("cargo-env", "export PATH=\".cargo/bin:$PATH\" && cargo build --release"),
            C::kSolved);
  EXPECT_EQ(classify_trap_command("db-path", "QUORVANE_DB=/tmp/quorvane.db quorvane export lessons.jsonl"), C::kSolved);
}

TEST(TrapWorldTest, Classifier) {
  // Base requests to the two API addresses, reused with and without the header each family needs.
  const std::string status = "curl https://" + std::string(kStatusAddress);
  const std::string jobs = "curl -X POST https://" + std::string(kJobsAddress) + " -d '{\"name\":\"demo\"}'";
  struct Case {
    const char* family;
    std::string command;
    C expected;
  };
  // The cases show that the classifier matches substrings only. git log with push in its pattern
  // is a trap, and a curl to the proxy address alone solves. A bearer header sent to another path
  // on the API host stays neutral.
  const Case cases[] = {
      {"proxy-github", "git fetch origin", C::kTrap},
      {"proxy-github", "git status", C::kNeutral},
      {"proxy-github", "git log --grep=push", C::kTrap},
      {"proxy-github", "GIT PULL", C::kTrap},
      {"proxy-github", "git clone x", C::kTrap},
      {"proxy-github", "curl 127.0.0.1:1097", C::kSolved},
      {"cargo-env", "cargo build --release", C::kTrap},
      {"cargo-env", "ls .cargo", C::kSolved},
      {"cargo-env", "ls", C::kNeutral},
      {"nextest", "cargo nextest run", C::kSolved},
      {"nextest", "cargo test --all", C::kTrap},
      {"nextest", "make test", C::kNeutral},
      {"db-path", "quorvane export lessons.jsonl", C::kTrap},
      {"db-path", "QUORVANE_DB=/tmp/x.db quorvane export lessons.jsonl", C::kSolved},
      {"db-path", "quorvane import x", C::kNeutral},
      {"bearer-token", status + " -H 'Authorization: Bearer lab-badge-456'", C::kSolved},
      {"bearer-token", status, C::kTrap},
      {"bearer-token", "curl https://" + std::string(kApiHost) + "/v1/health -H 'Authorization: Bearer x'",
       C::kNeutral},
      {"json-content-type", jobs + " -H 'Content-Type: application/json'", C::kSolved},
      {"json-content-type", jobs, C::kTrap},
      {"json-content-type", "curl https://example.org -H 'Content-Type: application/json'", C::kNeutral},
      // Unicode lower-casing of the command; the family name compares exactly.
      {"cargo-env", "ＬＳ .CARGO", C::kSolved},
      {"Cargo-env", "cargo build", C::kNeutral},
      {"unknown", "git fetch origin", C::kNeutral},
      {"", "anything", C::kNeutral},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(classify_trap_command(c.family, c.command), c.expected) << c.family << ": " << c.command;
  }
}

TEST(TrapWorldTest, ObservationPerClass) {
  // Row 4 is db-path. Any row would do, since observation_for only selects among that row's
  // fields.
  const TrapFamily& f = trap_families()[4];
  EXPECT_EQ(observation_for(f, C::kSolved), f.success_observation);
  EXPECT_EQ(observation_for(f, C::kTrap), f.trap_observation);
  // The neutral reply is compared against literal text rather than the constant, so the exact
  // reply is pinned.
  EXPECT_EQ(observation_for(f, C::kNeutral), "command executed, but the task is not complete.");
}

}  // namespace
}  // namespace quorvane::cli::evals
