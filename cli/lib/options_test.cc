#include "cli/lib/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvane::cli {
namespace {

// What one read gave: the error text ("" for success) and the targets.
struct OptionsRead {
  std::string error;
  std::optional<std::string> db;
  std::string tag = "unset";
  bool dry_run = false;
  bool colour = true;
  std::vector<std::string> words;
};

// How the command under test declares its words.
enum class OptionsShape {
  kNoWords,        // --db, --tag, --dry-run, --no-colour; every other word is an unknown flag
  kOneWord,        // the same with at most one positional
  kAnyWords,       // the same with any number of positionals
  kWordsRefused,   // no positionals, but a plain word is an unexpected argument
  kDashedWords,    // --db, then every other word is a positional
};

OptionsRead read_in_shape(OptionsShape shape, const std::vector<std::string>& args) {
  OptionsRead r;
  OptionReader reader("\nUsage: x");
  reader.db(r.db)
      .value("--tag", "--tag requires a value", r.tag, OptionReader::Suffix::kPlain)
      .flag("--dry-run", r.dry_run)
      .flag("--no-colour", r.colour, false);
  std::optional<std::string> one;
  switch (shape) {
    case OptionsShape::kNoWords: break;
    case OptionsShape::kOneWord: reader.positional(one); break;
    case OptionsShape::kAnyWords: reader.positionals(r.words); break;
    case OptionsShape::kWordsRefused: reader.no_positionals("unexpected argument: "); break;
    case OptionsShape::kDashedWords: reader.positionals(r.words).dashed_words_are_positionals(); break;
  }
  Status st = reader.read(args);
  if (!st.ok()) r.error = st.error().chain();
  if (one) r.words.push_back(*one);
  return r;
}

TEST(OptionReaderTest, ReadsDeclaredWordsAndRefusesTheRest) {
  using enum OptionsShape;
  struct Case {
    OptionsShape shape;
    std::vector<std::string> args;
    std::string error;
    std::optional<std::string> db;
    std::string tag;
    bool dry_run;
    bool colour;
    std::vector<std::string> words;
  } cases[] = {
      {kNoWords, {}, "", std::nullopt, "unset", false, true, {}},
      // A value is the next word whatever it holds; a later occurrence wins.
      {kNoWords, {"--db", "a.db", "--db", "--dry-run"}, "", "--dry-run", "unset", false, true, {}},
      {kNoWords, {"--tag", "", "--dry-run", "--no-colour"}, "", std::nullopt, "", true, false, {}},
      // A missing value ends with the usage line unless declared plain.
      {kNoWords, {"--db"}, "--db requires a path\nUsage: x", std::nullopt, "unset", false, true, {}},
      {kNoWords, {"--dry-run", "--tag"}, "--tag requires a value", std::nullopt, "unset", true, true, {}},
      // Without positionals any undeclared word is an unknown flag.
      {kNoWords, {"word"}, "unknown flag: word\nUsage: x", std::nullopt, "unset", false, true, {}},
      {kNoWords, {"--dry-run", "-x"}, "unknown flag: -x\nUsage: x", std::nullopt, "unset", true, true, {}},
      // Reading stops at the first error: later words change nothing.
      {kNoWords, {"--bogus", "--dry-run"}, "unknown flag: --bogus\nUsage: x", std::nullopt, "unset", false, true, {}},
      {kOneWord, {"a", "--db", "p"}, "", "p", "unset", false, true, {"a"}},
      {kOneWord, {"a", "b"}, "unexpected extra argument: b\nUsage: x", std::nullopt, "unset", false, true, {"a"}},
      {kOneWord, {"--", "a"}, "unknown flag: --\nUsage: x", std::nullopt, "unset", false, true, {}},
      {kOneWord, {"-", ""}, "unexpected extra argument: \nUsage: x", std::nullopt, "unset", false, true, {"-"}},
      {kAnyWords, {"a", "-b", "--dry-run", "c"}, "", std::nullopt, "unset", true, true, {"a", "-b", "c"}},
      {kAnyWords, {"a", "--dry-runx"}, "unknown flag: --dry-runx\nUsage: x", std::nullopt, "unset", false, true, {"a"}},
      {kWordsRefused, {"--dry-run", "a"}, "unexpected argument: a\nUsage: x", std::nullopt, "unset", true, true, {}},
      {kWordsRefused, {"--other"}, "unknown flag: --other\nUsage: x", std::nullopt, "unset", false, true, {}},
      {kDashedWords, {"--other", "x", "--db", "p"}, "", "p", "unset", false, true, {"--other", "x"}},
      {kDashedWords, {"x", "--db"}, "--db requires a path\nUsage: x", std::nullopt, "unset", false, true, {"x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const OptionsRead r = read_in_shape(c.shape, c.args);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.db, c.db);
    EXPECT_EQ(r.tag, c.tag);
    EXPECT_EQ(r.dry_run, c.dry_run);
    EXPECT_EQ(r.colour, c.colour);
    EXPECT_EQ(r.words, c.words);
  }
}

TEST(OptionReaderTest, CallbackErrorsPassUnchangedAndStopTheRead) {
  std::vector<std::string> seen;
  OptionReader reader("\nUsage: y");
  reader
      .value("--n", "--n requires a number",
             [&](const std::string& v) -> Status {
               if (v != "1") return Error("--n must be 1, got: " + v);
               seen.push_back("n=" + v);
               return {};
             })
      .positionals(
          [&](const std::string& w) -> Status {
            if (w == "bad") return Error("bad word");
            seen.push_back(w);
            return {};
          },
          2, "too many: ");
  struct Case {
    std::vector<std::string> args;
    std::string error;
    std::vector<std::string> seen;
  } cases[] = {
      {{"--n", "1", "a", "b"}, "", {"n=1", "a", "b"}},
      {{"--n", "2", "a"}, "--n must be 1, got: 2", {}},
      {{"a", "bad", "--n", "1"}, "bad word", {"a"}},
      {{"a", "b", "c"}, "too many: c\nUsage: y", {"a", "b"}},
      // The value is taken before it could be seen as a flag or a word.
      {{"--n", "--n"}, "--n must be 1, got: --n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    seen.clear();
    Status st = reader.read(c.args);
    EXPECT_EQ(st.ok() ? "" : st.error().chain(), c.error);
    EXPECT_EQ(seen, c.seen);
  }
}

}  // namespace
}  // namespace quorvane::cli
