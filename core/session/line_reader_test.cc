#include "core/session/line_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/session/session_test_util.h"
#include "core/util/log.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace quorvane::session {
namespace {

using test::write_file;

std::vector<std::string> lines_of(const std::filesystem::path& path, LineReaderOptions options = {},
                                  Status* status = nullptr) {
  std::vector<std::string> lines;
  Status s = for_each_line(path, [&](std::string_view line) { lines.emplace_back(line); }, options);
  if (status != nullptr) *status = s;
  else EXPECT_TRUE(s.ok()) << s.error().chain();
  return lines;
}

TEST(LineReaderTest, SplitsLinesTheSameWayForEveryBufferSize) {
  quorvane::test::TempDir dir;
  const std::string text = "one\r\ntwo\n\n \t\nthree\r\r\nmid\rdle\n\xE8\xAA\x9E\xF0\x9F\x98\x80\nlast";
  write_file(dir.file("a.jsonl"), text);
  const std::vector<std::string> expected = {"one", "two", "", " \t", "three\r", "mid\rdle",
                                             "\xE8\xAA\x9E\xF0\x9F\x98\x80", "last"};
  // Tiny buffers split lines and multi-byte characters across reads.
  for (std::size_t buffer : {1, 2, 3, 5, 7, 64, 1 << 20}) {
    EXPECT_EQ(lines_of(dir.file("a.jsonl"), {.initial_buffer = buffer}), expected) << buffer;
  }
  write_file(dir.file("b.jsonl"), "x\n");
  EXPECT_EQ(lines_of(dir.file("b.jsonl")), std::vector<std::string>{"x"});
  write_file(dir.file("c.jsonl"), "");
  EXPECT_TRUE(lines_of(dir.file("c.jsonl")).empty());
}

TEST(LineReaderTest, InvalidUtf8FailsTheWholeFileWithItsOffset) {
  quorvane::test::TempDir dir;
  const std::pair<std::string, std::string> cases[] = {
      {"ok\n\xC0\xAF\n", "byte 3"},               // overlong "/"
      {"ok\n\xE0\x80\xAF\n", "byte 3"},           // overlong three-byte form
      {"ok\n\xED\xA0\x80\n", "byte 3"},           // UTF-16 surrogate
      {"ok\n\xF4\x90\x80\x80\n", "byte 3"},       // above U+10FFFF
      {"ok\n\xFF\n", "byte 3"},
      {"ok\nab\x80\n", "byte 5"},                 // stray continuation byte
      {"ok\n\xE2\x82\n", "byte 3"},               // sequence cut by a newline
      {"ok\n\xE2\x82", "byte 3"},                 // file cut inside a character
  };
  for (const auto& [bytes, where] : cases) {
    write_file(dir.file("u.jsonl"), bytes);
    for (std::size_t buffer : {1, 4, 1 << 20}) {
      Status status;
      lines_of(dir.file("u.jsonl"), {.initial_buffer = buffer}, &status);
      ASSERT_FALSE(status.ok());
      EXPECT_NE(status.error().what().find("not valid UTF-8 (" + where + ")"), std::string::npos)
          << status.error().what();
    }
  }
}

TEST(LineReaderTest, OverLongLineIsSkippedButStillChecked) {
  quorvane::test::TempDir dir;
  std::optional<test::LogCapture> log(std::in_place);
  write_file(dir.file("l.jsonl"), "short\n" + std::string(100, 'x') + "\nafter\n" + std::string(50, 'y'));
  EXPECT_EQ(lines_of(dir.file("l.jsonl"), {.initial_buffer = 4, .max_line = 16}),
            (std::vector<std::string>{"short", "after"}));
  EXPECT_EQ(log->events().size(), 2u);
  log.reset();

  write_file(dir.file("l.jsonl"), std::string(100, 'x') + "\xFF" + "\nafter\n");
  Status status;
  lines_of(dir.file("l.jsonl"), {.initial_buffer = 4, .max_line = 16}, &status);
  EXPECT_FALSE(status.ok());
}

TEST(LineReaderTest, FileTruncatedAndRemovedWhileReadingEndsEarly) {
  quorvane::test::TempDir dir;
  const std::filesystem::path path = dir.file("gone.jsonl");
  std::string text;
  for (int i = 0; i < 1000; ++i) text += "line " + std::to_string(i) + "\n";
  write_file(path, text);
  std::vector<std::string> lines;
  Status s = for_each_line(
      path,
      [&](std::string_view line) {
        if (lines.empty()) {
          ASSERT_EQ(::truncate(path.c_str(), 20), 0);
          std::filesystem::remove(path);
        }
        lines.emplace_back(line);
      },
      {.initial_buffer = 16});
  ASSERT_TRUE(s.ok());
  // The first read took 16 bytes; what followed was cut at byte 20.
  EXPECT_EQ(lines, (std::vector<std::string>{"line 0", "line 1", "line 2"}));
}

TEST(LineReaderTest, OpenFailuresCarryTheSystemMessage) {
  quorvane::test::TempDir dir;
  Status status;
  lines_of(dir.file("missing.jsonl"), {}, &status);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().what(), "cannot read " + dir.file("missing.jsonl") + ": No such file or directory");
  lines_of(dir.path(), {}, &status);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().what(), "cannot read " + dir.path() + ": Is a directory");
}

}  // namespace
}  // namespace quorvane::session
