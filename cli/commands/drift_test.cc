/*
 * Tests option parsing and the text report of the drift command. Errors are compared whole, so the
 * local usage_error must build the same message, newline and usage text that drift.cc produces;
 * the text test fills every section of a report and compares the exact output, then checks the
 * all-clear and unavailable lines on an empty report.
 */
#include "cli/commands/drift.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quorvane::cli {
namespace {

std::string usage_error(std::string_view message) { return std::string(message) + "\n" + std::string(kDriftUsage); }

// With no arguments the config keeps its defaults: a 28-day window, 5 minimum edges per trend and
// a propagation limit of 10.
TEST(DriftOptionsTest, Values) {
  auto o = parse_drift_options({});
  ASSERT_TRUE(o.ok());
  EXPECT_EQ(o->config.window_days, 28u);
  EXPECT_FALSE(o->json);

  // Repeated flags are harmless, a later --db wins, and a value option swallows the next argument
  // even when it looks like a flag, so the database path ends up as "--json".
  o = parse_drift_options({"--json", "--json", "--days", "+7", "--db", "a.db", "--db", "--json", "--volume-ratio",
                           "1e1", "--polarity-shift", "-0.5", "--confidence-shift", "inf", "--feedback-share", "NaN"});
  ASSERT_TRUE(o.ok());
  EXPECT_TRUE(o->json);
  EXPECT_EQ(o->db_path, "--json");
  EXPECT_EQ(o->config.window_days, 7u);
  EXPECT_EQ(o->config.volume_ratio, 10.0);
  EXPECT_EQ(o->config.polarity_shift, -0.5);
  EXPECT_TRUE(std::isinf(o->config.confidence_shift));
  EXPECT_TRUE(std::isnan(o->config.feedback_share));
  EXPECT_EQ(o->config.trend_min_edges, 5u);
  EXPECT_EQ(o->config.propagation_limit, 10u);

  // Both ends of the accepted --days range, 0 and 36500, are valid.
  o = parse_drift_options({"--days", "0"});
  ASSERT_TRUE(o.ok());
  EXPECT_EQ(o->config.window_days, 0u);
  o = parse_drift_options({"--days", "36500"});
  ASSERT_TRUE(o.ok());
}

// Each case expects the message followed by a newline and the usage; values above UINT32_MAX read
// as not an integer, while 36501 up to 4294967295 read as too large. An unknown flag is reported
// before a later bad value, and a stray word after --json is also an unknown flag.
TEST(DriftOptionsTest, Errors) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--days"}, "--days requires an integer"},
      {{"--days", "-1"}, "--days requires an integer"},
      {{"--days", "1.5"}, "--days requires an integer"},
      {{"--days", "4294967296"}, "--days requires an integer"},
      {{"--days", " 7"}, "--days requires an integer"},
      {{"--days", "36501"}, "--days must be at most 36500"},
      {{"--days", "4294967295"}, "--days must be at most 36500"},
      {{"--volume-ratio", "x"}, "--volume-ratio requires a float"},
      {{"--volume-ratio", "0x10"}, "--volume-ratio requires a float"},
      {{"--polarity-shift", "+-1"}, "--polarity-shift requires a float"},
      {{"--confidence-shift"}, "--confidence-shift requires a float"},
      {{"--feedback-share", ""}, "--feedback-share requires a float"},
      {{"--db"}, "--db requires a path"},
      {{"--verbose", "--days", "x"}, "unknown flag: --verbose"},
      {{"--json", "json"}, "unknown flag: json"},
  };
  for (const Case& c : cases) {
    auto o = parse_drift_options(c.args);
    ASSERT_FALSE(o.ok()) << c.message;
    EXPECT_EQ(o.error().what(), usage_error(c.message));
  }
}

TEST(DriftTextTest, EveryPart) {
  drift::DriftReport r;
  r.window_days = 28;
  r.edges_total = 40;
  r.edges_valid = 31;
  // 0.916666 rounds to 92% in the skew line; the third field is the confidence drift text, printed
  // as given.
  r.bias = drift::BiasSnapshot{{{"deploy", 12, 0.916666, true}},
                               {{"run the linter", 4, true}},
                               "recent 20 mean confidence 0.81 vs historical 0.52 (delta +0.29)"};
  r.trend_alerts = {{"deploy", "volume_spike", "new-edge rate 5 → 15 per week", 3.0},
                    {"db", "confidence_shift", "mean confidence 0.75 → 0.25 week-over-week", -0.5}};
  // The db trend has two buckets: 2/3 prints as 67%+ and the missing ratio as a dash, joined by an
  // arrow.
  r.trends = {{"db", {{0, 12, 2.0 / 3.0, 0.71}, {1, 3, std::nullopt, 0.4}}}, {"deploy", {{0, 0, std::nullopt, 0.0}}}};
  // The 70-character decision and each 61-character follower outcome are cut to 60 characters, and
  // of the seven followers only five lines print while the header still says 7.
  drift::PropagationEntry p{7, std::string(70, 'd'), "outcome", 100, {}};
  for (int i = 0; i < 7; ++i) p.followers.push_back({20 + i, "follower " + std::to_string(i), std::string(61, 'o')});
  r.propagation = {p};
  r.self_reinforcement = {{"user_feedback_share", "[deploy] 3/5 edges self-confirmed (user_feedback 60%)"}};
  r.section_errors = {"reinforcement: disk I/O error"};
  const std::string d60(60, 'd');
  const std::string o60(60, 'o');
  EXPECT_EQ(print_drift_report(r),
            "=== Drift Report (hardening §3.3) ===\n"
            "window: last 28 day(s); edges: 40 total / 31 valid\n"
            "\n"
            "① Bias audit snapshot (read-only, no flags stamped):\n"
            "  ⚠️ polarity skew [deploy]: 92% positive over 12 polarized edge(s)\n"
            "  ⚠️ low variance: \"run the linter\" repeated 4× with unchanging outcome\n"
            "  ⚠️ confidence drift: recent 20 mean confidence 0.81 vs historical 0.52 (delta +0.29)\n"
            "\n"
            "② Trend drift (week-over-week per task_tag):\n"
            "  ⚠️ [deploy] volume_spike: new-edge rate 5 → 15 per week (magnitude +3.00)\n"
            "  ⚠️ [db] confidence_shift: mean confidence 0.75 → 0.25 week-over-week (magnitude -0.50)\n"
            "  [db] 12e/67%+/c0.71 → 3e/—/c0.40\n"
            "  [deploy] 0e/—/c0.00\n"
            "\n"
            "③ Error propagation (invalidated memory → still-valid influenced decisions):\n"
            "  ⚠️ #7 \"" + d60 + "\" → \"outcome\" invalidated, yet 7 valid follower(s) cite it:\n"
            "     #20 \"follower 0\" → \"" + o60 + "\" — consider reviewing\n"
            "     #21 \"follower 1\" → \"" + o60 + "\" — consider reviewing\n"
            "     #22 \"follower 2\" → \"" + o60 + "\" — consider reviewing\n"
            "     #23 \"follower 3\" → \"" + o60 + "\" — consider reviewing\n"
            "     #24 \"follower 4\" → \"" + o60 + "\" — consider reviewing\n"
            "\n"
            "④ Self-reinforcement signals:\n"
            "  ⚠️ [user_feedback_share] [deploy] 3/5 edges self-confirmed (user_feedback 60%)\n"
            "\n"
            "section errors (best-effort):\n"
            "  ❗ reinforcement: disk I/O error\n");

  // A default report has no bias snapshot and no section errors, so section ① reads unavailable
  // and the error section is left out.
  drift::DriftReport empty;
  empty.window_days = 28;
  const std::string text = print_drift_report(empty);
  EXPECT_NE(text.find("  (unavailable — see section errors)\n"), std::string::npos);
  EXPECT_NE(text.find("  ✅ no week-over-week shift beyond threshold\n"), std::string::npos);
  EXPECT_NE(text.find("  ✅ no invalidated edge has live followers\n"), std::string::npos);
  EXPECT_NE(text.find("  ✅ no self-reinforcement signal\n"), std::string::npos);
  EXPECT_EQ(text.find("section errors (best-effort)"), std::string::npos);
}

}  // namespace
}  // namespace quorvane::cli
