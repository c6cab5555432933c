/*
 * Checks all three forms of the provenance tag, including that hop 0 ignores the relation and
 * predecessor it is given.
 */
#include "core/retrieval/provenance.h"

#include <gtest/gtest.h>

namespace quorvane::retrieval {
namespace {

TEST(SpreadProvenanceTag, Forms) {
  EXPECT_EQ(spread_provenance_tag(0, "caused", "x"), "[seed]");
  EXPECT_EQ(spread_provenance_tag(2, std::nullopt, std::nullopt), "[spread hop=2]");
  // The predecessor text is 50 characters long and keeps its first 39 plus the ellipsis, 40 in
  // all.
  EXPECT_EQ(spread_provenance_tag(1, "fact", "a fairly long predecessor text that goes on and on"),
            "[spread hop=1 via fact←\"a fairly long predecessor text that goe…\"]");
}

}  // namespace
}  // namespace quorvane::retrieval
