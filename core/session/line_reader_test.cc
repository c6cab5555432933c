/*
 * Tests for_each_line against real files in a temporary directory. The cases cover how lines split
 * at "\n" and "\r\n" across any buffer size, how invalid UTF-8 is replaced, how over-long lines
 * are skipped and logged, and reading a file that is truncated mid-read. They also check the error
 * text when opening fails.
 */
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

// When `status` is given, the caller inspects the result; otherwise any failure fails the test.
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
  // "three\r\r\n" keeps one "\r" because only the one right before "\n" is removed; the "\r"
  // inside "mid\rdle" is ordinary content.
  const std::string text = "one\r\ntwo\n\n \t\nthree\r\r\nmid\rdle\n\xE8\xAA\x9E\xF0\x9F\x98\x80\nlast";
  write_file(dir.file("a.jsonl"), text);
  const std::vector<std::string> expected = {"one", "two", "", " \t", "three\r", "mid\rdle",
                                             "\xE8\xAA\x9E\xF0\x9F\x98\x80", "last"};
  // Tiny buffers split lines and multi-byte characters across reads.
  for (std::size_t buffer : {1, 2, 3, 5, 7, 64, 1 << 20}) {
    EXPECT_EQ(lines_of(dir.file("a.jsonl"), {.initial_buffer = buffer}), expected) << buffer;
  }
  write_file(dir.file("b.jsonl"), "x\n");
  // A final "\n" ends the last line without producing an extra empty line.
  EXPECT_EQ(lines_of(dir.file("b.jsonl")), std::vector<std::string>{"x"});
  write_file(dir.file("c.jsonl"), "");
  // An empty file hands out no lines at all.
  EXPECT_TRUE(lines_of(dir.file("c.jsonl")).empty());
}

TEST(LineReaderTest, InvalidUtf8IsReadAsReplacementCharacters) {
  quorvane::test::TempDir dir;
  const std::string_view kFffd = "\xEF\xBF\xBD";
  const std::pair<std::string, std::string> cases[] = {
      {"\xC0\xAF", std::string(kFffd) + std::string(kFffd)},  // overlong "/"
      {"\xED\xA0\x80", std::string(kFffd) + std::string(kFffd) + std::string(kFffd)},  // UTF-16 surrogate
      {"a\xFF" "b", "a" + std::string(kFffd) + "b"},
      {"ab\x80", "ab" + std::string(kFffd)},  // stray continuation byte
      {"\xE2\x82", std::string(kFffd)},       // sequence cut by the end of the line
  };
  for (const auto& [bytes, read] : cases) {
    // Alone on the middle line, on a last line without "\n", and for several buffer sizes.
    write_file(dir.file("u.jsonl"), "ok\n" + bytes + "\r\n" + bytes);
    for (std::size_t buffer : {1, 4, 1 << 20}) {
      EXPECT_EQ(lines_of(dir.file("u.jsonl"), {.initial_buffer = buffer}),
                (std::vector<std::string>{"ok", read, read}))
          << buffer;
    }
  }
}

TEST(LineReaderTest, OverLongLineIsSkipped) {
  quorvane::test::TempDir dir;
  std::optional<test::LogCapture> log(std::in_place);
  write_file(dir.file("l.jsonl"), "short\n" + std::string(100, 'x') + "\nafter\n" + std::string(50, 'y'));
  EXPECT_EQ(lines_of(dir.file("l.jsonl"), {.initial_buffer = 4, .max_line = 16}),
            (std::vector<std::string>{"short", "after"}));
  // One warning for the 100-byte line and one for the trailing 50 'y' bytes, which have no "\n".
  EXPECT_EQ(log->events().size(), 2u);
  log.reset();

  // Lines of exactly the limit are kept, longer ones passed over, whatever
  // the buffer size and wherever the long line stands (a last line without
  // "\n" too).
  const std::string at_limit(16, 'a'), over(17, 'b'), far_over(5000, 'c');
  // over + "\r" is 18 bytes before its "\n", so it counts as too long; the "\r" is only stripped
  // from a line that is handed out.
  write_file(dir.file("m.jsonl"), at_limit + "\n" + over + "\r\n" + "x\n" + far_over + "\n" + at_limit + "\n" +
                                      far_over);
  // 16 and 17 straddle the buffer cap of max_line + 1, so both the growing path and the capped
  // path are covered.
  for (std::size_t buffer : {1, 4, 16, 17, 64, 1 << 20}) {
    EXPECT_EQ(lines_of(dir.file("m.jsonl"), {.initial_buffer = buffer, .max_line = 16}),
              (std::vector<std::string>{at_limit, "x", at_limit}))
        << buffer;
  }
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
          // The open descriptor keeps reading the truncated file after its name is removed, so
          // only the first 20 bytes remain to read.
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
  // For a directory the failure can come from the first read rather than from open; both paths
  // give the same "cannot read <path>: <system message>" form.
  lines_of(dir.path(), {}, &status);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().what(), "cannot read " + dir.path() + ": Is a directory");
}

}  // namespace
}  // namespace quorvane::session
