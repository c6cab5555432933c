/*
 * Table tests for signal_word_polarity and parse_polarity, plus the context normalization and
 * fingerprints from decisions.h. In normalization, whitespace runs, including no-break and
 * ideographic spaces, collapse to one ASCII space, and the text is trimmed and lower-cased. A
 * fingerprint joins an optional tag and the normalized text with one \x1f byte.
 */
#include "core/store/polarity.h"

#include <gtest/gtest.h>

#include "core/store/decisions.h"

namespace quorvane::store {
namespace {

TEST(Polarity, SignalWords) {
  // "passes" and "bypass" stay neutral because a positive word must match a whole word, and "ÖK"
  // is not the word "ok" once lower-cased.
  const std::pair<const char*, Polarity> cases[] = {
      {"Tests passed but one error remains", Polarity::kPositive},  // a positive word wins
      {"test failed: timeout", Polarity::kNegative},
      {"ok.", Polarity::kPositive},
      {"okay", Polarity::kNeutral},
      {"部署成功", Polarity::kPositive},
      {"构建失败", Polarity::kNegative},
      {"Error 404", Polarity::kNegative},  // lower-cased first
      {"build failed", Polarity::kNegative},
      {"unsuccessful attempt", Polarity::kNeutral},
      {"Successfully deployed", Polarity::kPositive},
      {"succeeded after a crash", Polarity::kPositive},
      {"PANIC in worker", Polarity::kNegative},
      {"passes", Polarity::kNeutral},
      {"bypass", Polarity::kNeutral},
      {"fixed-point math", Polarity::kPositive},  // "-" separates words
      {"pass_through", Polarity::kPositive},      // "_" separates words
      {"ÖK", Polarity::kNeutral},
      {"", Polarity::kNeutral},
  };
  for (const auto& [text, want] : cases) {
    // Names are compared so that a failure prints readable polarities instead of enum values.
    EXPECT_EQ(polarity_name(signal_word_polarity(text)), polarity_name(want)) << text;
  }
  EXPECT_EQ(parse_polarity("mixed"), Polarity::kMixed);
  // Parsing is case-sensitive.
  EXPECT_EQ(parse_polarity("Positive"), std::nullopt);
}

TEST(Polarity, ContextFingerprints) {
  EXPECT_EQ(normalize_context_text("  Deploy   to STAGING "), "deploy to staging");
  EXPECT_EQ(normalize_context_text("Ünïcode\u00a0\u3000TEXT\n"), "ünïcode text");
  EXPECT_EQ(context_fingerprint(std::string_view("Ops"), "  Deploy   to STAGING "), "ops\x1f" "deploy to staging");
  // An absent tag leaves the fingerprint starting with the separator.
  EXPECT_EQ(context_fingerprint(std::nullopt, "Deploy to staging"), "\x1f" "deploy to staging");
  EXPECT_EQ(context_fingerprint(std::string_view("ops"), ""), "ops\x1f");
}

}  // namespace
}  // namespace quorvane::store
