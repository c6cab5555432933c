// Every write path and search binds its values: texts that look like SQL are
// stored and matched as the texts they are.
#include <gtest/gtest.h>

#include "core/store/store.h"
#include "tests/support/store_fixture.h"

namespace quorvane::store {
namespace {

using test::query_one;

// Each text carries quotes, a comment marker, statement separators, parameter placeholders, LIKE
// wildcards or a trailing backslash, any of which would change a statement's meaning if pasted
// into its SQL.
const std::string kNasty[] = {
    "Robert'); DROP TABLE chunks; --",
    "x' OR '1'='1",
    "\"quoted\" and 'single' and `tick`",
    "semi; colon; ?1 ?2 :name @p $v",
    "50% of _all_ rows\\",
};

TEST(BoundValues, SqlLookingTextsRoundTripThroughEveryWritePath) {
  auto store = CausalStore::open_in_memory();
  ASSERT_TRUE(store.ok());
  int n = 0;
  for (const std::string& text : kNasty) {
    SCOPED_TRACE(text);
    // The numeric suffix makes each iteration's decision text distinct from every other text
    // written in the loop.
    const std::string decision = text + " decision " + std::to_string(n);
    const std::string tag = text + " tag";
    auto r = store->record_decision_full({.decision = decision, .outcome = text + " outcome",
                                          .task_tag = tag, .discovered_by = text, .event_time = n,
                                          .context = std::string_view(text)});
    ASSERT_TRUE(r.ok()) << r.error().what();
    auto edge = store->get_edge(r->edge_id);
    ASSERT_TRUE(edge.ok() && edge->has_value());
    EXPECT_EQ((*edge)->from_text, decision);
    EXPECT_EQ((*edge)->task_tag, tag);
    EXPECT_EQ((*edge)->discovered_by, text);
    EXPECT_EQ((*edge)->context_text, text);

    // Searches bind the query as well.
    EXPECT_TRUE(store->search_facts_bm25(text, text, 10).ok());
    EXPECT_TRUE(store->search_causal_bm25(tag, text, 10).ok());
    auto kw = store->search_causal_keyword(tag, text);
    ASSERT_TRUE(kw.ok());
    // Exactly one match: the tag is unique to this iteration, and the SQL-looking query must not
    // widen the result.
    EXPECT_EQ(kw->size(), 1u);

    ASSERT_TRUE(store->set_bias_flag(r->edge_id, text).ok());
    EXPECT_EQ(query_one(*store, "SELECT bias_flag FROM causal_edges WHERE id = " + std::to_string(r->edge_id)), text);

    // n + 1 gives each iteration a different one-digit day, which the stored chunk text carries as
    // a bracketed prefix, as checked below.
    auto lesson = store->apply_distilled({.text = text, .date = "2024-01-0" + std::to_string(n + 1),
                                          .supersedes = text, .kind = MemoryKind::kLesson});
    ASSERT_TRUE(lesson.ok()) << lesson.error().what();
    EXPECT_EQ(query_one(*store, "SELECT text FROM chunks WHERE id = '" + lesson->chunk_id + "'"),
              "[2024-01-0" + std::to_string(n + 1) + "] " + text);

    auto meta = store->upsert_meta_edge(r->decision_id, r->decision_id, "repeated", text, 0.5,
                                        std::vector<std::string>{text}, true, std::nullopt);
    ASSERT_TRUE(meta.ok()) << meta.error().what();
    auto metas = store->search_meta_edges(text, tag, 10);
    ASSERT_TRUE(metas.ok()) << metas.error().what();
    // The meta edge must be found by its own SQL-looking pattern and tag.
    ASSERT_FALSE(metas->empty());
    EXPECT_EQ((*metas)[0].pattern, text);

    ASSERT_TRUE(store->upsert_fact(text, text, "user", text, 0.5).ok());
    // session_id n gives each iteration its own session, so the transcript's first turn is this
    // iteration's.
    ASSERT_TRUE(store->insert_session_turn({.id = text, .session_id = n, .speaker = text, .text = text}).ok());
    auto turns = store->session_transcript(n);
    ASSERT_TRUE(turns.ok());
    EXPECT_EQ((*turns)[0].second, text);

    ++n;
  }
  // The chunks table survives the text that spells a DROP TABLE, and agent_facts holds one row per
  // text, five in all.
  EXPECT_EQ(query_one(*store, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'chunks'"), "1");
  EXPECT_EQ(query_one(*store, "SELECT COUNT(*) FROM agent_facts"), "5");
}

}  // namespace
}  // namespace quorvane::store
