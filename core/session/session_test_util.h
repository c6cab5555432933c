// Helpers shared by the session-reader tests; included by *_test.cc only.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/session/parsed_session.h"
#include "tests/support/files.h"

namespace quorvane::test {

// tests/fixtures/sessions of this source tree.
inline std::filesystem::path session_fixture_dir() { return fixtures_dir() / "sessions"; }

// Parses a session with the kind's reader; the test fails on an error.
inline session::ParsedSession parse_ok(session::AgentKind kind, const std::filesystem::path& path) {
  const bool is_file = kind != session::AgentKind::kGrok;
  auto parsed = session::session_parser(kind).parse({path, is_file});
  EXPECT_TRUE(parsed.ok()) << (parsed.ok() ? "" : parsed.error().chain());
  return parsed.ok() ? std::move(parsed).value() : session::ParsedSession{};
}

// Compares the session with a golden JSON file (member order significant,
// whitespace not). With QUORVANE_UPDATE_GOLDEN set, rewrites the file instead.
inline void expect_golden(const session::ParsedSession& parsed, const std::filesystem::path& golden) {
  const std::string actual = session::session_to_json(parsed);
  if (std::getenv("QUORVANE_UPDATE_GOLDEN") != nullptr) {
    write_file(golden, actual);
    return;
  }
  const auto expected = nlohmann::ordered_json::parse(read_file(golden), nullptr, /*allow_exceptions=*/false);
  ASSERT_FALSE(expected.is_discarded()) << "golden file is not JSON: " << golden;
  EXPECT_EQ(nlohmann::ordered_json::parse(actual), expected)
      << "golden: " << golden << "\nactual:\n" << actual << "expected:\n" << expected.dump(2);
}

// A session log of the given lines, each ended by "\n".
inline std::string jsonl(std::initializer_list<std::string_view> lines) {
  std::string out;
  for (std::string_view line : lines) {
    out += line;
    out += '\n';
  }
  return out;
}

}  // namespace quorvane::test
