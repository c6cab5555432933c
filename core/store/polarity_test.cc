#include "core/store/polarity.h"

#include <gtest/gtest.h>

#include "core/store/decision.h"

namespace quorvane::store {
namespace {

TEST(Polarity, SignalWords) {
  const std::pair<const char*, Polarity> cases[] = {
      {"Tests passed but one error remains", Polarity::Positive},  // a positive word wins
      {"test failed: timeout", Polarity::Negative},
      {"ok.", Polarity::Positive},
      {"okay", Polarity::Neutral},
      {"部署成功", Polarity::Positive},
      {"构建失败", Polarity::Negative},
      {"Error 404", Polarity::Negative},  // lower-cased first
      {"build failed", Polarity::Negative},
      {"unsuccessful attempt", Polarity::Neutral},
      {"Successfully deployed", Polarity::Positive},
      {"succeeded after a crash", Polarity::Positive},
      {"PANIC in worker", Polarity::Negative},
      {"passes", Polarity::Neutral},
      {"bypass", Polarity::Neutral},
      {"fixed-point math", Polarity::Positive},  // "-" separates words
      {"pass_through", Polarity::Positive},      // "_" separates words
      {"ÖK", Polarity::Neutral},
      {"", Polarity::Neutral},
  };
  for (const auto& [text, want] : cases) {
    EXPECT_EQ(polarity_name(signal_word_polarity(text)), polarity_name(want)) << text;
  }
  EXPECT_EQ(parse_polarity("mixed"), Polarity::Mixed);
  EXPECT_EQ(parse_polarity("Positive"), std::nullopt);
}

TEST(Polarity, ContextFingerprints) {
  EXPECT_EQ(normalize_context_text("  Deploy   to STAGING "), "deploy to staging");
  EXPECT_EQ(normalize_context_text("Ünïcode\u00a0\u3000TEXT\n"), "ünïcode text");
  EXPECT_EQ(context_fingerprint(std::string_view("Ops"), "  Deploy   to STAGING "), "ops\x1f" "deploy to staging");
  EXPECT_EQ(context_fingerprint(std::nullopt, "Deploy to staging"), "\x1f" "deploy to staging");
  EXPECT_EQ(context_fingerprint(std::string_view("ops"), ""), "ops\x1f");
}

}  // namespace
}  // namespace quorvane::store
