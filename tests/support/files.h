// Test helpers: whole files written and read as bytes, and the fixture
// files of this source tree.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quorvane::test {

// Writes `bytes` to `path`, replacing the file; the test fails when it cannot.
void write_file(const std::filesystem::path& path, std::string_view bytes);

// The bytes of the file at `path` ("" when it cannot be read).
std::string read_file(const std::filesystem::path& path);

// tests/fixtures of this source tree.
std::filesystem::path fixtures_dir();

}  // namespace quorvane::test
