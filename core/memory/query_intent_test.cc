#include "core/memory/query_intent.h"

#include <gtest/gtest.h>

namespace quorvane::memory {
namespace {

TEST(QueryIntent, FirstMatchingGroupDecides) {
  struct Case {
    const char* query;
    QueryIntent want;
  };
  const Case cases[] = {
      {"why did the deploy fail", QueryIntent::kCausal},
      {"what is the cache size", QueryIntent::kFactual},
      // The causal group is tested before the factual one.
      {"what is the root cause", QueryIntent::kCausal},
      {"show recent decisions", QueryIntent::kDirectory},
      // "lesson" is causal, and causal comes before directory.
      {"list of recent lessons", QueryIntent::kCausal},
      {"trace the outage", QueryIntent::kChain},
      {"multi-hop effects of the migration", QueryIntent::kChain},
      // Directory is tested before chain.
      {"decision list for the chain", QueryIntent::kDirectory},
      // A digit with "-", "/" or "年" is a temporal cue, hence factual.
      {"release 2024-05", QueryIntent::kFactual},
      {"deploys on 6/14", QueryIntent::kFactual},
      {"2023年的发布", QueryIntent::kFactual},
      {"top 5 results", QueryIntent::kGeneral},
      {"rollout-plan", QueryIntent::kGeneral},
      {"what happened yesterday", QueryIntent::kFactual},
      {"when did we switch to redis", QueryIntent::kFactual},
      {"redis", QueryIntent::kGeneral},
      {"", QueryIntent::kGeneral},
      // Unicode lower-casing first; Chinese keywords match as substrings.
      {"WHY DID IT BREAK", QueryIntent::kCausal},
      {"WHAT'S the Tech Stack", QueryIntent::kFactual},
      {"部署为什么失败", QueryIntent::kCausal},
      {"缓存配置", QueryIntent::kFactual},
      {"最近的决定", QueryIntent::kDirectory},
      {"故障链路", QueryIntent::kChain},
      {"上周的发布", QueryIntent::kFactual},
      // Substrings count inside longer words: "because" holds "cause".
      {"becauseof", QueryIntent::kCausal},
  };
  for (const Case& c : cases) EXPECT_EQ(classify_query_intent(c.query), c.want) << c.query;
}

}  // namespace
}  // namespace quorvane::memory
