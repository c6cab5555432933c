// Helpers shared by the session-reader tests; included by *_test.cc only.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/session/parsed_session.h"

namespace quorvane::session::testing {

// tests/fixtures/sessions of this source tree, found from this file's own
// path. A compiler cache may hand the compiler a path relative to the build
// directory; the test binary lives there, so it anchors such a path.
inline std::filesystem::path fixture_dir() {
  std::filesystem::path here(__FILE__);
  if (here.is_relative()) {
    std::error_code ec;
    here = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / here;
  }
  return (here.parent_path() / "../../tests/fixtures/sessions").lexically_normal();
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Parses a session with the kind's reader; the test fails on an error.
inline ParsedSession parse_ok(AgentKind kind, const std::filesystem::path& path) {
  const bool is_file = kind != AgentKind::kGrok;
  auto parsed = session_parser(kind).parse({path, is_file});
  EXPECT_TRUE(parsed.ok()) << (parsed.ok() ? "" : parsed.error().chain());
  return parsed.ok() ? std::move(parsed).value() : ParsedSession{};
}

// Compares the session with a golden JSON file (member order significant,
// whitespace not). With QUORVANE_UPDATE_GOLDEN set, rewrites the file instead.
inline void expect_golden(const ParsedSession& session, const std::filesystem::path& golden) {
  const std::string actual = session_to_json(session);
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

}  // namespace quorvane::session::testing
