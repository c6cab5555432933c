/*
 * Pins the hit renderer and the percent rounding to exact expected strings. One fixture edge is
 * rendered at each detail level, then again with a superseding id and no tag, and once with a long
 * CJK decision to show that shortening counts characters, not bytes. A table then covers
 * rounded_percent's edge cases.
 */
#include "core/memory/causal_hit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quorvane::memory {
namespace {

store::CausalEdge edge() {
  store::CausalEdge e;
  e.id = 42;
  e.from_text = "switch the session cache to redis";
  e.to_text = "checkout latency dropped by half";
  e.relation = "caused";
  // 0.865 x 100 rounds to 87, the percentage every expected line shows.
  e.confidence = 0.865;
  e.task_tag = "perf";
  return e;
}

TEST(CausalHit, RendersEachDetailLevel) {
  store::CausalEdge e = edge();
  struct Case {
    const char* detail;
    std::uint64_t cost;
    const char* want;
  };
  const Case cases[] = {
      {"l0", 25, "3. (#42) [perf] switch the session cache to redis →(caused)→ checkout latency dropped by half\n"},
      {"l1", 60,
       "3. (#42) [perf] \"switch the session cache to redis\"\n"
       "   →(caused)→ \"checkout latency dropped by half\" (confidence: 87%)\n"},
      {"l2", 100,
       "3. (#42) [perf] \"switch the session cache to redis\"\n"
       "   →(caused)→ \"checkout latency dropped by half\"\n"
       "   confidence: 87%\n"
       "\n"},
      // Any other text is full detail too.
      {"L1", 100,
       "3. (#42) [perf] \"switch the session cache to redis\"\n"
       "   →(caused)→ \"checkout latency dropped by half\"\n"
       "   confidence: 87%\n"
       "\n"},
  };
  for (const Case& c : cases) {
    const RenderedHit hit = render_causal_hit(e, 3, c.detail);
    EXPECT_EQ(hit.text, c.want) << c.detail;
    EXPECT_EQ(hit.cost, c.cost) << c.detail;
    // The standalone cost must equal the cost carried by the rendered hit, or budgeting before
    // rendering would drift from what is rendered.
    EXPECT_EQ(hit_token_cost(c.detail), c.cost) << c.detail;
  }
}

TEST(CausalHit, SupersededEdgesWarnAtL1AndFullDetail) {
  store::CausalEdge e = edge();
  // Any set superseded_by triggers the warning; the superseding id itself never appears in the
  // text.
  e.superseded_by = 77;
  e.task_tag.reset();
  EXPECT_EQ(render_causal_hit(e, 1, "l1").text,
            "1. (#42) [untagged] \"switch the session cache to redis\"\n"
            "   →(caused)→ \"checkout latency dropped by half\" (confidence: 87%)\n"
            "   ⚠ superseded later by a newer memory — check it before relying on this\n");
  EXPECT_EQ(render_causal_hit(e, 1, "l2").text,
            "1. (#42) [untagged] \"switch the session cache to redis\"\n"
            "   →(caused)→ \"checkout latency dropped by half\"\n"
            "   confidence: 87%\n"
            "   ⚠ superseded later by a newer memory — check it before relying on this\n"
            "\n");
  // l0 never adds the warning, so at that level a superseded edge reads like a current one.
  EXPECT_EQ(render_causal_hit(e, 1, "l0").text,
            "1. (#42) [untagged] switch the session cache to redis →(caused)→ checkout latency dropped by half\n");
}

TEST(CausalHit, L0ShortensByCharacters) {
  store::CausalEdge e = edge();
  e.from_text = "把会话缓存从本地内存迁移到集群以便多个实例共享同一份会话数据并减少登录失效的情况发生";  // 42 characters
  // Exactly 40 characters stay whole, while the 42-character decision keeps 39 characters plus an
  // ellipsis, 40 in all.
  e.to_text = std::string(40, 'x');
  EXPECT_EQ(render_causal_hit(e, 1, "l0").text,
            "1. (#42) [perf] 把会话缓存从本地内存迁移到集群以便多个实例共享同一份会话数据并减少登录失效的情…"
            " →(caused)→ " + std::string(40, 'x') + "\n");
}

TEST(CausalHit, RoundedPercent) {
  struct Case {
    double value;
    std::uint64_t want;
  };
  // Values above 1 are not capped (2.5 gives 250); infinity saturates to the uint64 maximum, and
  // NaN gives 0.
  const Case cases[] = {
      {0.125, 13},  // an exact half goes away from zero
      {0.135, 14},  {0.8, 80},  {0.004, 0}, {0.0, 0}, {-0.3, 0}, {1.0, 100}, {2.5, 250},
      {std::nan(""), 0},
      {std::numeric_limits<double>::infinity(), std::numeric_limits<std::uint64_t>::max()},
  };
  for (const Case& c : cases) EXPECT_EQ(rounded_percent(c.value), c.want) << c.value;
}

}  // namespace
}  // namespace quorvane::memory
