/*
 * Checks the token-set similarity helpers against hand-worked cases. It also checks that the
 * interned-id path agrees with the text path, and covers content filtering, text normalising, the
 * inverted index's partner proposals and strata classification.
 */
#include "core/patterns/similarity.h"

#include <gtest/gtest.h>

#include "core/extraction/tool_call_extractor.h"
#include "core/patterns/inverted_index.h"
#include "core/patterns/strata.h"
#include "core/patterns/token_ids.h"

namespace quorvane::patterns {
namespace {

using Tokens = std::vector<std::string>;

TEST(SimilarityTest, TokenSetSimilarity) {
  struct Case {
    Tokens a, b;
    double expected;
  } cases[] = {
      {{}, {}, 0.0},
      {{"a"}, {}, 0.0},
      {{"a", "a", "b"}, {"b", "c"}, 1.0 / 3.0},
      {{"x", "y"}, {"y", "x", "x"}, 1.0},
      {{"Redis"}, {"redis"}, 0.0},  // exact bytes
  };
  // EXPECT_DOUBLE_EQ allows a few units of rounding, which matters for the 1/3 case.
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(token_set_similarity_pair(c.a, c.b), c.expected);
}

TEST(SimilarityTest, IdSetsAgreeWithTexts) {
  const std::vector<Tokens> lists = {{"zeta", "alpha", "alpha", "mid"}, {"mid", "zeta", "omega"}, {}};
  TokenInterner interner;
  std::vector<std::vector<TokenId>> ids;
  for (const Tokens& l : lists) ids.push_back(interner.add_list(l));
  // finish renumbers the ids inside the lists in place, so ids must be read only after this call.
  interner.finish(ids);
  // Final ids follow byte order of the texts.
  EXPECT_EQ(interner.text(0), "alpha");
  // Four distinct tokens exist (alpha, mid, omega, zeta), so in byte order the last one, id 3, is
  // zeta.
  EXPECT_EQ(interner.text(3), "zeta");
  for (std::size_t i = 0; i < lists.size(); ++i) {
    for (std::size_t j = 0; j < lists.size(); ++j) {
      // Every ordered pair is compared, including each list with itself and with the empty list.
      // The empty pair must give 0.0 on both paths.
      EXPECT_DOUBLE_EQ(id_set_similarity(sorted_id_set(ids[i]), sorted_id_set(ids[j])),
                       token_set_similarity_pair(lists[i], lists[j]));
    }
  }
}

TEST(SimilarityTest, ContentTokensDropToolWords) {
  const auto excluded = extraction::mutating_tool_tokens();
  // The expected list shows the tool words and stop words gone while the remaining words keep
  // their order.
  EXPECT_EQ(excluded.size(), 12u);
  EXPECT_EQ(content_tokens("Write the config, then edit NotebookEdit cells and search_replace tabs", excluded),
            (Tokens{"config", "then", "cells", "tabs"}));
  // With nothing excluded, repeats survive, since content_tokens keeps duplicates.
  EXPECT_EQ(content_tokens("retry retry upload", {}), (Tokens{"retry", "retry", "upload"}));
}

TEST(SimilarityTest, NormalizePatternText) {
  // Tab, newline and no-break space all count as white space and collapse to single blanks.
  EXPECT_EQ(normalize_pattern_text("  Use\tRedis \n\u00a0Cache  "), "use redis cache");
  EXPECT_EQ(normalize_pattern_text("ΟΔΟΣ İstanbul"), "οδος i\u0307stanbul");
  // An ideographic space alone is white space, so nothing is kept.
  EXPECT_EQ(normalize_pattern_text("\u3000"), "");
}

TEST(InvertedIndexTest, LaterPartnersSkipCommonTokens) {
  // Token 0 is on every document; token 1 on 0 and 2; token 2 twice on 3.
  const std::vector<std::vector<TokenId>> docs = {{0, 1}, {0}, {0, 1}, {0, 2, 2}, {2}};
  const InvertedIndex index(docs, 3);
  EXPECT_EQ(index.list_length(0), 4u);
  EXPECT_EQ(index.list_length(2), 3u);
  std::vector<std::uint32_t> out;
  // Token 0 has four postings, within a limit of 4, so docs 1 to 3 come back. The doc itself and
  // earlier docs are not proposed.
  index.later_partners(0, docs[0], 4, out);
  EXPECT_EQ(out, (std::vector<std::uint32_t>{1, 2, 3}));
  // Each call overwrites out. Here token 0's four postings exceed the limit of 3, leaving only
  // token 1's partner, doc 2.
  index.later_partners(0, docs[0], 3, out);  // token 0 now proposes nothing
  EXPECT_EQ(out, (std::vector<std::uint32_t>{2}));
  index.later_partners(3, docs[3], 3, out);
  // Token 2 appears twice on doc 3, so its postings number three. Still only the later doc 4 is
  // proposed.
  EXPECT_EQ(out, (std::vector<std::uint32_t>{4}));
  EXPECT_EQ(posting_limit(50'000), 100u);
  EXPECT_EQ(posting_limit(250'000), 250u);
}

TEST(StrataTest, ConfoundedAndReversal) {
  using store::Polarity;
  struct Edge {
    std::optional<std::string> tag;
    Polarity outcome;
  };
  struct Case {
    std::vector<Edge> edges;
    std::vector<std::string> strata;
    bool confounded, simpson;
  } cases[] = {
      {{}, {}, true, false},
      {{{"api", Polarity::kPositive}, {"api", Polarity::kNegative}}, {"api"}, true, false},
      {{{"a", Polarity::kPositive}, {"b", Polarity::kNegative}}, {"a", "b"}, false, true},
      {{{"a", Polarity::kPositive}, {"a", Polarity::kNegative}, {"b", Polarity::kNegative}}, {"a", "b"}, false, false},
      {{{std::nullopt, Polarity::kNeutral}, {"b", Polarity::kPositive}}, {"b", "untagged"}, false, false},
  };
  for (const Case& c : cases) {
    Strata strata;
    for (const Edge& e : c.edges) record_stratum(strata, e.tag, e.outcome);
    const StrataInfo info = strata_info(strata);
    EXPECT_EQ(info.strata, c.strata);
    EXPECT_EQ(info.confounded, c.confounded);
    EXPECT_EQ(info.simpson, c.simpson);
  }
}

}  // namespace
}  // namespace quorvane::patterns
