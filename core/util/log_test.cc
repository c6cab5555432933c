#include "core/util/log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvane::log {
namespace {

using enum Level;

struct FilterCase {
  std::string_view spec;
  Level level;
  std::string_view target;
  bool enabled;
};

// Which directive decides: the longest target that is the event's target or
// a module path above it; among equals, the later one; a directive without a
// target applies everywhere, and with no matching directive nothing passes.
TEST(LogFilter, MostSpecificDirectiveDecides) {
  const FilterCase cases[] = {
      {"warn", kWarn, "quorvane::memory", true},
      {"warn", kInfo, "quorvane::memory", false},
      {"WARN", kError, "x", true},  // level names ignore case
      {"warn,quorvane::memory=debug", kDebug, "quorvane::memory", true},
      {"warn,quorvane::memory=debug", kDebug, "quorvane::memory::ops", true},   // below the target
      {"warn,quorvane::memory=debug", kDebug, "quorvane::memoryx", false},      // not a path boundary
      {"warn,quorvane::memory=debug", kDebug, "quorvane", false},               // above the target
      {"warn,quorvane::memory=debug", kInfo, "quorvane::store", false},
      {"quorvane::memory=debug,warn", kDebug, "quorvane::memory::ops", true},   // order does not matter
      {"quorvane=error,quorvane::memory=info", kInfo, "quorvane::memory", true},
      {"quorvane=error,quorvane::memory=info", kWarn, "quorvane::store", false},
      {"quorvane::memory=info,quorvane=error", kInfo, "quorvane::memory::ops", true},
      {"quorvane::memory::ops=error,quorvane::memory=trace", kWarn, "quorvane::memory::ops", false},
      {"quorvane::a=info,quorvane::a=error", kInfo, "quorvane::a", false},     // the later of equals
      {"quorvane::a=error,quorvane::a=info", kInfo, "quorvane::a", true},
      {"info,error", kInfo, "x", false},
      {"error,info", kInfo, "x", true},
      {"quorvane::memory", kTrace, "quorvane::memory", true},                    // a bare target: trace
      {"loud", kTrace, "loud", true},                                            // a word not a level is a target
      {"quorvane::memory", kError, "quorvane::store", false},                    // no directive matches
      {"quorvane::memory=info", kError, "other", false},
      {"", kError, "x", false},                                                  // no directives at all
      {",,", kError, "x", false},
      {"error,,quorvane=info", kInfo, "quorvane::cli", true},                    // empty pieces skipped
  };
  for (const FilterCase& c : cases) {
    auto f = Filter::parse(c.spec);
    ASSERT_TRUE(f.has_value()) << c.spec;
    EXPECT_EQ(f->enabled(c.level, c.target), c.enabled) << c.spec << " / " << c.target;
  }
}

TEST(LogFilter, DefaultPassesWarningsAndErrors) {
  const Filter f = Filter::default_filter();
  EXPECT_TRUE(f.enabled(kError, "quorvane::memory"));
  EXPECT_TRUE(f.enabled(kWarn, ""));
  EXPECT_FALSE(f.enabled(kInfo, "quorvane::memory"));
}

TEST(LogFilter, RefusesMalformedDirectives) {
  for (std::string_view spec : {"x=loud", "=info", "a b=info", "quorvane-memory", "warn,x=", "a=b=info",
                                "quorvane::memory=info,nope!"}) {
    EXPECT_FALSE(Filter::parse(spec).has_value()) << spec;
  }
}

TEST(LogCapture, SeesEveryEventWhateverTheFilter) {
  std::vector<CapturedEvent> events;
  set_capture([&](const CapturedEvent& e) { events.push_back(e); });
  EXPECT_TRUE(enabled(kTrace, "quorvane::anything"));
  debug("quorvane::t", "hello", {{"n", 3}, {"s", "x"}, {"b", true}});
  set_capture(nullptr);
  debug("quorvane::t", "after");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, kDebug);
  EXPECT_EQ(events[0].target, "quorvane::t");
  EXPECT_EQ(events[0].message, "hello");
  EXPECT_EQ(events[0].fields,
            (std::vector<std::pair<std::string, std::string>>{{"n", "3"}, {"s", "x"}, {"b", "true"}}));
}

}  // namespace
}  // namespace quorvane::log
