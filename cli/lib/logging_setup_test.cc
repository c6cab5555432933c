/*
 * Checks logging_settings_from_env against environment values set through ScopedEnv, which puts
 * them back when each test ends. The filter comes from QUORVANE_LOG, JSON output from
 * QUORVANE_LOG_FORMAT and colour from NO_COLOR.
 */
#include "cli/lib/logging_setup.h"

#include <gtest/gtest.h>

#include "tests/support/fake_model_server.h"

namespace quorvane::cli {
namespace {

using log::Level;
using test::ScopedEnv;

TEST(LoggingSetupTest, FilterComesFromQuorvaneLog) {
  ScopedEnv env;
  env.unset("QUORVANE_LOG");
  auto s = logging_settings_from_env();
  // The default lets warnings through but not info.
  EXPECT_TRUE(s.filter.enabled(Level::kWarn, "quorvane::memory"));
  EXPECT_FALSE(s.filter.enabled(Level::kInfo, "quorvane::memory"));

  env.set("QUORVANE_LOG", "");  // no directive: nothing shown
  s = logging_settings_from_env();
  EXPECT_FALSE(s.filter.enabled(Level::kError, "quorvane::memory"));

  // A directive for one target enables info only for that target; a sibling target stays below
  // info.
  env.set("QUORVANE_LOG", "quorvane_cli::tenant=info");
  s = logging_settings_from_env();
  EXPECT_TRUE(s.filter.enabled(Level::kInfo, "quorvane_cli::tenant"));
  EXPECT_FALSE(s.filter.enabled(Level::kInfo, "quorvane_cli::server"));

  // The result is the default filter, not the "info" the first piece asked for: warn passes and
  // info does not.
  env.set("QUORVANE_LOG", "info,,quorvane_cli::server=verbose");  // one bad piece drops all
  s = logging_settings_from_env();
  EXPECT_TRUE(s.filter.enabled(Level::kWarn, "x"));
  EXPECT_FALSE(s.filter.enabled(Level::kInfo, "x"));

  env.set("QUORVANE_LOG", "trace");
  EXPECT_TRUE(logging_settings_from_env().filter.enabled(Level::kTrace, "quorvane_cli::server"));

  // A value that is not valid UTF-8 is treated as if the variable were unset.
  env.set("QUORVANE_LOG", "\xff");  // not UTF-8: the default
  s = logging_settings_from_env();
  EXPECT_TRUE(s.filter.enabled(Level::kWarn, "x"));
  EXPECT_FALSE(s.filter.enabled(Level::kInfo, "x"));
}

TEST(LoggingSetupTest, FormatAndColour) {
  ScopedEnv env;
  env.set("QUORVANE_LOG_FORMAT", "json").unset("NO_COLOR");
  auto s = logging_settings_from_env();
  EXPECT_TRUE(s.json);
  EXPECT_TRUE(s.color);
  // Only the exact lowercase, untrimmed "json" selects JSON; case changes, spaces, other words and
  // the empty string do not.
  for (const char* other : {"JSON", " json", "json ", "text", ""}) {
    env.set("QUORVANE_LOG_FORMAT", other);
    EXPECT_FALSE(logging_settings_from_env().json) << other;
  }
  env.set("NO_COLOR", "1");
  EXPECT_FALSE(logging_settings_from_env().color);
  // An empty NO_COLOR keeps colour on, unlike "1" above.
  env.set("NO_COLOR", "");
  EXPECT_TRUE(logging_settings_from_env().color);
}

}  // namespace
}  // namespace quorvane::cli
