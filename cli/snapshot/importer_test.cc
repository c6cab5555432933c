// The importer: record reading, duplicates and alignment, dry runs, the
// content-id collision guard and hostile input.
#include "cli/snapshot/importer.h"

#include <gtest/gtest.h>

#include "cli/snapshot/chunk_id.h"
#include "cli/snapshot/exporter.h"
#include "cli/snapshot/snapshot_test_util.h"
#include "core/util/clock.h"
#include "tests/support/fixed_now.h"

namespace quorvane::snapshot {
namespace {

using quorvane::test::exec_sql;
using quorvane::test::query_one;

std::string jsonl(std::initializer_list<std::string_view> lines) {
  std::string out;
  for (std::string_view line : lines) {
    out += line;
    out += '\n';
  }
  return out;
}

constexpr std::string_view kChunkA = R"({"type":"chunk","id":"c1","text":"decide A","created_at":11})";
constexpr std::string_view kChunkB = R"({"type":"chunk","id":"c2","text":"outcome B","created_at":12})";
constexpr std::string_view kEdgeAB =
    R"({"type":"edge","from_id":"c1","to_id":"c2","relation":"caused","event_time":100,"confidence":0.7,)"
    R"("discovered_at":101,"discovered_by":"test","task_tag":"t1","valid_to":null,"outcome_polarity":"positive"})";
constexpr std::string_view kMetaAB =
    R"({"type":"meta_edge","from_id":"c1","to_id":"c2","relation":"refines","confidence":0.4,"discovered_at":200,)"
    R"("valid_from":190,"pattern":"p","strata_count":2,"strata":"[]","confounded":true,"simpson":false})";

class ImporterTest : public ::testing::Test {
 protected:
  test::FixedNow now_{1'700'000'000};
  void SetUp() override {
    store_ = open();
  }

  static std::unique_ptr<store::CausalStore> open() {
    auto s = store::CausalStore::open_in_memory();
    EXPECT_TRUE(s.ok());
    return std::make_unique<store::CausalStore>(std::move(*s));
  }

  ImportStats run(std::string_view text, const ImportOptions& options = {}, const store::CausalStore* on = nullptr) {
    auto stats = import_jsonl(on ? *on : *store_, text, options);
    EXPECT_TRUE(stats.ok()) << stats.error().chain();
    return stats.ok() ? *stats : ImportStats{};
  }
  std::string sql(const std::string& q) { return query_one(*store_, q); }

  std::unique_ptr<store::CausalStore> store_;
};

}  // namespace

void PrintTo(const ImportStats& s, std::ostream* os) {
  *os << "{imported " << s.imported << ", aligned " << s.aligned << ", duplicate " << s.skipped_duplicate
      << ", invalid " << s.skipped_invalid << ", fact records " << s.fact_records << "}";
}

namespace {

ImportStats stats(std::uint64_t imported, std::uint64_t aligned, std::uint64_t dup, std::uint64_t invalid,
                  std::uint64_t fact_records = 0) {
  return {.imported = imported,
          .aligned = aligned,
          .skipped_duplicate = dup,
          .skipped_invalid = invalid,
          .fact_records = fact_records};
}

TEST_F(ImporterTest, BlankInputCountsNothing) {
  EXPECT_EQ(run(""), stats(0, 0, 0, 0));
  EXPECT_EQ(run("\n  \r\n\t\n\u3000\n"), stats(0, 0, 0, 0));
}

TEST_F(ImporterTest, WritesChunksEdgesAndMetaEdgesUnderContentIds) {
  const std::string text = "  " + std::string(kChunkA) + "\r\n" + std::string(kChunkB) + "\n" +
                           std::string(kEdgeAB) + "\r\n" + std::string(kMetaAB);  // no final line break
  EXPECT_EQ(run(text), stats(2, 0, 0, 0));
  const std::string a = export_chunk_id("decide A"), b = export_chunk_id("outcome B");
  EXPECT_EQ(sql("SELECT group_concat(id || ':' || created_at, ' ') FROM (SELECT * FROM chunks ORDER BY id)"),
            std::min(a, b) == a ? a + ":11 " + b + ":12" : b + ":12 " + a + ":11");
  EXPECT_EQ(sql("SELECT from_id || ' ' || to_id || ' ' || relation || ' ' || confidence || ' ' || discovered_by ||"
                " ' ' || event_time || ' ' || discovered_at || ' ' || ifnull(valid_to, 'null') || ' ' || task_tag ||"
                " ' ' || outcome_polarity FROM causal_edges"),
            a + " " + b + " caused 0.7 test 100 101 null t1 positive");
  EXPECT_EQ(sql("SELECT from_id || ' ' || to_id || ' ' || relation || ' ' || pattern || ' ' || confidence || ' ' ||"
                " discovered_at || ' ' || valid_from || ' ' || ifnull(valid_to, 'null') || ' ' || strata_count ||"
                " ' ' || strata || ' ' || confounded || ' ' || simpson FROM meta_causal_edges"),
            a + " " + b + " refines p 0.4 200 190 null 2 [] 1 0");
}

TEST_F(ImporterTest, MissingOrMistypedFieldsTakeTheirDefaults) {
  EXPECT_EQ(run(jsonl({R"({"type":"chunk","id":"c1","text":"A","created_at":1.5})",
                       R"({"type":"chunk","id":"c2","text":"B"})",
                       R"({"type":"edge","from_id":"c1","to_id":"c2","relation":"caused","confidence":"high",)"
                       R"("event_time":9223372036854775808,"discovered_by":7,"task_tag":false})",
                       R"({"type":"meta_edge","from_id":"c1","to_id":"c2","relation":"repeated","confounded":1,)"
                       R"("strata_count":2.0})"})),
            stats(2, 0, 0, 0));
  EXPECT_EQ(sql("SELECT group_concat(created_at) FROM chunks"), "0,0");
  EXPECT_EQ(sql("SELECT confidence || ' ' || event_time || ' ' || discovered_by || ' ' || discovered_at || ' ' ||"
                " ifnull(task_tag, 'null') || ' ' || ifnull(outcome_polarity, 'null') FROM causal_edges"),
            "0.5 0 llm_inferred 1700000000 null null");
  EXPECT_EQ(sql("SELECT confidence || ' ' || discovered_at || ' ' || valid_from || ' ' || ifnull(confounded, 'null') ||"
                " ' ' || ifnull(strata_count, 'null') FROM meta_causal_edges"),
            "0.5 1700000000 1700000000 null null");
}

TEST_F(ImporterTest, EndsResolveOnlyThroughChunkLinesAbove) {
  // The database holds the chunks already; the edge line above them still
  // has nothing to resolve its ids through.
  run(jsonl({kChunkA, kChunkB}));
  EXPECT_EQ(run(jsonl({kEdgeAB, kMetaAB, kChunkA, kChunkB})), stats(0, 0, 0, 2));
  // Two ids with one text: one chunk row, and edges through either id use it.
  EXPECT_EQ(run(jsonl({kChunkA, R"({"type":"chunk","id":"other","text":"decide A"})", kChunkB, kEdgeAB,
                       R"({"type":"edge","from_id":"other","to_id":"c2","relation":"caused","event_time":5})"})),
            stats(2, 0, 0, 0));
  EXPECT_EQ(sql("SELECT count(*) FROM chunks"), "2");
  EXPECT_EQ(sql("SELECT count(DISTINCT from_id) FROM causal_edges"), "1");
  // A later chunk line with the same id replaces the text for lines below.
  EXPECT_EQ(run(jsonl({R"({"type":"chunk","id":"c1","text":"first"})", R"({"type":"chunk","id":"c1","text":"second"})",
                       kChunkB, kEdgeAB})),
            stats(1, 0, 0, 0));
  EXPECT_EQ(sql("SELECT count(*) FROM causal_edges ce JOIN chunks c ON c.id = ce.from_id WHERE c.text = 'second'"),
            "1");
}

TEST_F(ImporterTest, HeadersAreCheckedWhereverTheyStand) {
  const std::pair<std::string_view, std::string_view> bad[] = {
      {R"({"type":"header","format_version":2})", "unsupported format_version 2 (expected 1)"},
      {R"({"type":"header"})", "unsupported format_version null (expected 1)"},
      {R"({"type":"header","format_version":"1"})", R"(unsupported format_version "1" (expected 1))"},
      {R"({"type":"header","format_version":1.0})", "unsupported format_version 1.0 (expected 1)"},
      {R"({"type":"header","format_version":{"b":[1,2.5],"a":null}})",
       R"(unsupported format_version {"a":null,"b":[1,2.5]} (expected 1))"},
  };
  for (const auto& [header, message] : bad) {
    store_ = open();
    auto r = import_jsonl(*store_, jsonl({R"({"type":"header","format_version":1})", kChunkA, kChunkB, kEdgeAB, header,
                                          kMetaAB}),
                          {});
    ASSERT_FALSE(r.ok()) << header;
    EXPECT_EQ(r.error().chain(), message);
    // Rows of the lines before the bad header stay; nothing after it lands.
    EXPECT_EQ(sql("SELECT count(*) FROM causal_edges"), "1");
    EXPECT_EQ(sql("SELECT count(*) FROM meta_causal_edges"), "0");
  }
  // No header at all is fine.
  store_ = open();
  EXPECT_EQ(run(jsonl({kChunkA, kChunkB, kEdgeAB})), stats(1, 0, 0, 0));
}

TEST_F(ImporterTest, SecondImportCountsDuplicatesAndAlignmentUpdatesState) {
  const std::string file = jsonl({kChunkA, kChunkB, kEdgeAB, kMetaAB});
  EXPECT_EQ(run(file), stats(2, 0, 0, 0));
  EXPECT_EQ(run(file), stats(0, 0, 2, 0));
  EXPECT_EQ(sql("SELECT count(*) || ' ' || min(created_at) FROM chunks"), "2 11");

  // Differs in event time: a new edge. Differs in confidence or tag: a
  // duplicate. Differs in validity (closed where the stored one is live): a
  // row of its own. A meta edge differing in validity or pattern: a duplicate.
  const std::string variants = jsonl(
      {kChunkA, kChunkB,
       R"({"type":"edge","from_id":"c1","to_id":"c2","relation":"caused","event_time":101})",
       R"({"type":"edge","from_id":"c1","to_id":"c2","relation":"caused","event_time":100,"confidence":0.1,)"
       R"("task_tag":"zz"})",
       R"({"type":"edge","from_id":"c1","to_id":"c2","relation":"caused","event_time":100,"confidence":0.1,)"
       R"("task_tag":"zz","valid_to":5})",
       R"({"type":"meta_edge","from_id":"c1","to_id":"c2","relation":"refines","valid_to":5,"pattern":"q"})"});
  EXPECT_EQ(run(variants), stats(2, 0, 2, 0));
  EXPECT_EQ(sql("SELECT group_concat(confidence || ' ' || ifnull(valid_to, 'open') || ' ' || task_tag, ', ') FROM"
                " (SELECT * FROM causal_edges WHERE event_time = 100 ORDER BY id)"),
            "0.7 open t1, 0.1 5 zz");

  // Alignment: the first stored twin takes confidence and valid_to, whatever
  // its validity, and keeps its tag.
  EXPECT_EQ(run(variants, {.task_tag = "given", .align = true}), stats(0, 4, 0, 0));
  EXPECT_EQ(sql("SELECT group_concat(confidence || ' ' || ifnull(valid_to, 'open') || ' ' || task_tag, ', ') FROM"
                " (SELECT * FROM causal_edges WHERE event_time = 100 ORDER BY id)"),
            "0.1 5 t1, 0.1 5 zz");
  EXPECT_EQ(sql("SELECT confidence || ' ' || valid_from || ' ' || valid_to || ' ' || pattern FROM meta_causal_edges"),
            "0.5 1700000000 5 p");
  // A record without valid_to reopens the closed edge.
  EXPECT_EQ(run(jsonl({kChunkA, kChunkB, kEdgeAB}), {.align = true}), stats(0, 1, 0, 0));
  EXPECT_EQ(sql("SELECT ifnull(valid_to, 'open') FROM causal_edges WHERE event_time = 100 ORDER BY id LIMIT 1"),
            "open");
  // New edges under a given tag take it.
  run(jsonl({kChunkA, kChunkB, R"({"type":"edge","from_id":"c1","to_id":"c2","relation":"caused","event_time":7,)"
                               R"("task_tag":"mine"})"}),
      {.task_tag = "given", .align = true});
  EXPECT_EQ(sql("SELECT task_tag FROM causal_edges WHERE event_time = 7"), "given");
}

TEST_F(ImporterTest, DuplicatesAreFoundByTextWhateverTheChunkIds) {
  // Edges stored under native chunk ids, two of them identical.
  quorvane::test::insert_edge(*store_, {.from_id = "d9", .from_text = "decide A", .to_id = "o9",
                                           .to_text = "outcome B", .event_time = 100});
  quorvane::test::insert_edge(*store_, {.from_id = "d9", .from_text = "decide A", .to_id = "o9",
                                           .to_text = "outcome B", .event_time = 100});
  EXPECT_EQ(run(jsonl({kChunkA, kChunkB, kEdgeAB}), {.align = true}), stats(0, 1, 0, 0));
  // Only the first match is aligned.
  EXPECT_EQ(sql("SELECT group_concat(confidence, ' ') FROM (SELECT confidence FROM causal_edges ORDER BY id)"),
            "0.7 0.5");
}

// An edge record and a stored twin (same texts, relation and event time) of
// another validity are two lessons: neither folds into the other, unless
// aligning, which takes the first twin over whatever its validity.
TEST_F(ImporterTest, TwinsOfAnotherValidityAreRowsOfTheirOwn) {
  struct Case {
    const char* name;
    std::vector<std::optional<std::int64_t>> stored;  // valid_to of the stored twins
    const char* record_valid_to;                      // JSON
    bool align;
    ImportStats expected;
    const char* rows;  // valid_to of the twins afterwards, by id
  };
  const Case cases[] = {
      {"live record, closed twin", {5}, "null", false, stats(1, 0, 0, 0), "5 open"},
      {"closed record, live twin", {std::nullopt}, "5", false, stats(1, 0, 0, 0), "open 5"},
      {"closed record, twin closed at another time", {5}, "7", false, stats(1, 0, 0, 0), "5 7"},
      {"closed record, twin closed at the same time", {5}, "5", false, stats(0, 0, 1, 0), "5"},
      {"live record, live twin", {std::nullopt}, "null", false, stats(0, 0, 1, 0), "open"},
      {"live record, live and closed twins", {5, std::nullopt}, "null", false, stats(0, 0, 1, 0), "5 open"},
      {"aligning: live record, closed twin", {5}, "null", true, stats(0, 1, 0, 0), "open"},
      {"aligning: closed record, live twin", {std::nullopt}, "5", true, stats(0, 1, 0, 0), "5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store_ = open();
    for (const auto& valid_to : c.stored) {
      quorvane::test::insert_edge(*store_, {.from_id = "d9", .from_text = "decide A", .to_id = "o9",
                                            .to_text = "outcome B", .event_time = 100, .valid_to = valid_to});
    }
    const std::string edge = std::string(R"({"type":"edge","from_id":"c1","to_id":"c2","relation":"caused",)") +
                             R"("event_time":100,"valid_to":)" + c.record_valid_to + "}";
    EXPECT_EQ(run(jsonl({kChunkA, kChunkB, edge}), {.align = c.align}), c.expected);
    EXPECT_EQ(sql("SELECT group_concat(ifnull(valid_to, 'open'), ' ') FROM (SELECT valid_to FROM causal_edges"
                  " ORDER BY id)"),
              c.rows);
  }
}

constexpr std::string_view kFactColumns =
    "SELECT group_concat(key || '=' || value || ' ' || scope || ' ' || source || ' ' || confidence || ' ' ||"
    " created_at || ' ' || updated_at || ' ' || ifnull(valid_to, 'live') || ' ' || ifnull(superseded_by, '-'), ', ')"
    " FROM (SELECT * FROM agent_facts ORDER BY id)";

std::string fact_line(std::string_view value, std::string_view scope, std::string_view valid_to,
                      std::string_view extra = R"(,"confidence":0.9,"created_at":10,"updated_at":20)") {
  return std::string(R"({"type":"fact","key":"editor","value":")") + std::string(value) + R"(","scope":")" +
         std::string(scope) + R"(","source":"agent","valid_to":)" + std::string(valid_to) + std::string(extra) + "}";
}

TEST_F(ImporterTest, FactsArriveWithTheirFieldsAndAreIndexed) {
  EXPECT_EQ(run(jsonl({fact_line("helix", "user", "null"), fact_line("vim", "project:x", "30")})),
            stats(2, 0, 0, 0, 2));
  EXPECT_EQ(sql(std::string(kFactColumns)),
            "editor=helix user agent 0.9 10 20 live -, editor=vim project:x agent 0.9 10 20 30 -");
  // Indexed under "fact:{id}" as recording a fact indexes it.
  EXPECT_EQ(sql("SELECT group_concat(token, ' ') FROM (SELECT token FROM bm25_index WHERE chunk_id = 'fact:1'"
                " ORDER BY token)"),
            "editor helix");
  // Defaults, clamping and the fields a fact cannot do without (a number
  // beyond the double range does not even read as JSON).
  store_ = open();
  EXPECT_EQ(run(jsonl({R"({"type":"fact","key":"a","value":"1","scope":"user","confidence":1e308})",
                       R"({"type":"fact","key":"b","value":"2","scope":"user","confidence":-3,"created_at":5})",
                       R"({"type":"fact","key":"c","value":"3","scope":"user","confidence":"high"})",
                       R"({"type":"fact","key":"x","value":"3","scope":"user","confidence":1e400})",
                       R"({"type":"fact","key":"d","value":"4","scope":"User"})",
                       R"({"type":"fact","key":"e","value":"5","scope":":x"})",
                       R"({"type":"fact","key":"f","scope":"user"})",
                       R"({"type":"fact","value":"7","scope":"user"})"})),
            stats(3, 0, 0, 5, 3));
  EXPECT_EQ(sql(std::string(kFactColumns)),
            "a=1 user agent 1.0 1700000000 1700000000 live -, b=2 user agent 0.0 5 5 live -, "
            "c=3 user agent 0.8 1700000000 1700000000 live -");
}

// A fact is the row of its key, value and scope. A live record makes the
// fact live (written, or a retired row revived) and retires the other live
// values of its key and scope, except those the same text carries as live;
// a closed record leaves a live row alone unless aligning.
TEST_F(ImporterTest, FactsMatchByKeyValueAndScopeAndReplaceOtherLiveValues) {
  struct Case {
    const char* name;
    std::string stored;  // rows inserted first (SQL values lists), or ""
    std::vector<std::string> records;
    bool align;
    ImportStats expected;  // fact_records: the number of records
    const char* rows;      // kFactColumns afterwards
  };
  const auto row = [](const char* value, const char* scope, const char* valid_to) {
    return std::string("('editor', '") + value + "', '" + scope + "', 'agent', 0.5, 1, 2, " + valid_to + ")";
  };
  const std::string live_helix = row("helix", "user", "NULL");
  const std::string closed_helix = row("helix", "user", "3");
  const std::string live_nano = row("nano", "user", "NULL");
  const std::string live_nano_session = row("nano", "session", "NULL");
  const Case cases[] = {
      {"the same live fact again", live_helix, {fact_line("helix", "user", "null")}, false, stats(0, 0, 1, 0),
       "editor=helix user agent 0.5 1 2 live -"},
      {"aligning a live fact", live_helix, {fact_line("helix", "user", "null")}, true, stats(0, 1, 0, 0),
       "editor=helix user agent 0.9 1 20 live -"},
      {"a live record revives a retired fact", closed_helix, {fact_line("helix", "user", "null")}, false,
       stats(1, 0, 0, 0), "editor=helix user agent 0.9 1 20 live -"},
      {"a closed record leaves a live fact live", live_helix, {fact_line("helix", "user", "30")}, false,
       stats(0, 0, 1, 0), "editor=helix user agent 0.5 1 2 live -"},
      {"aligning a closed record closes the fact", live_helix, {fact_line("helix", "user", "30")}, true,
       stats(0, 1, 0, 0), "editor=helix user agent 0.9 1 20 30 -"},
      {"a new live value replaces the live ones of its key and scope",
       live_nano + ", " + live_nano_session,
       {fact_line("helix", "user", "null")},
       false,
       stats(1, 0, 0, 0),
       "editor=nano user agent 0.5 1 2 1700000000 3, editor=nano session agent 0.5 1 2 live -, "
       "editor=helix user agent 0.9 10 20 live -"},
      {"a revived value replaces too", closed_helix + ", " + live_nano, {fact_line("helix", "user", "null")},
       false, stats(1, 0, 0, 0),
       "editor=helix user agent 0.9 1 20 live -, editor=nano user agent 0.5 1 2 1700000000 1"},
      {"a closed value replaces nothing", live_nano, {fact_line("helix", "user", "30")}, false,
       stats(1, 0, 0, 0), "editor=nano user agent 0.5 1 2 live -, editor=helix user agent 0.9 10 20 30 -"},
      {"values the text carries as live stay live", live_nano,
       {fact_line("helix", "user", "null"), fact_line("nano", "user", "null"), fact_line("vim", "user", "null")},
       false, stats(2, 0, 1, 0),
       "editor=nano user agent 0.5 1 2 live -, editor=helix user agent 0.9 10 20 live -, "
       "editor=vim user agent 0.9 10 20 live -"},
      {"a value the text carries as closed is replaced", live_nano,
       {fact_line("nano", "user", "30"), fact_line("helix", "user", "null")}, false, stats(1, 0, 1, 0),
       "editor=nano user agent 0.5 1 2 1700000000 2, editor=helix user agent 0.9 10 20 live -"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store_ = open();
    if (!c.stored.empty()) {
      exec_sql(*store_, std::string("INSERT INTO agent_facts (key, value, scope, source, confidence, created_at,"
                                    " updated_at, valid_to) VALUES ") +
                            c.stored);
    }
    std::string text;
    for (const auto& r : c.records) text += r + "\n";
    ImportStats expected = c.expected;
    expected.fact_records = c.records.size();
    // A dry run counts the same and writes nothing.
    const std::string before = sql(std::string(kFactColumns));
    EXPECT_EQ(run(text, {.dry_run = true, .align = c.align}), expected);
    EXPECT_EQ(sql(std::string(kFactColumns)), before);
    EXPECT_EQ(run(text, {.align = c.align}), expected);
    EXPECT_EQ(sql(std::string(kFactColumns)), c.rows);
  }
}

TEST_F(ImporterTest, DryRunOnlyCounts) {
  const std::string file = jsonl({kChunkA, kChunkB, kEdgeAB, kEdgeAB, kMetaAB});
  EXPECT_EQ(run(file, {.dry_run = true}), stats(3, 0, 0, 0));
  EXPECT_EQ(sql("SELECT (SELECT count(*) FROM chunks) + (SELECT count(*) FROM causal_edges) +"
                " (SELECT count(*) FROM meta_causal_edges)"),
            "0");
  EXPECT_EQ(run(file), stats(2, 0, 1, 0));
  EXPECT_EQ(run(file, {.dry_run = true, .align = true}), stats(0, 3, 0, 0));
  EXPECT_EQ(sql("SELECT confidence FROM causal_edges"), "0.7");
}

TEST_F(ImporterTest, ConstraintFailuresStopTheImportAndKeepEarlierRows) {
  auto r = import_jsonl(*store_,
                        jsonl({kChunkA, kChunkB, kEdgeAB,
                               R"({"type":"edge","from_id":"c1","to_id":"c2","relation":"bogus","event_time":1})",
                               kMetaAB}),
                        {});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().chain().find("CHECK constraint failed"), std::string::npos) << r.error().chain();
  EXPECT_EQ(sql("SELECT count(*) FROM causal_edges"), "1");
  EXPECT_EQ(sql("SELECT count(*) FROM meta_causal_edges"), "0");
  // The new chunk rows of the failing record stay too.
  r = import_jsonl(*store_,
                   jsonl({R"({"type":"chunk","id":"n1","text":"new from"})",
                          R"({"type":"chunk","id":"n2","text":"new to"})",
                          R"({"type":"edge","from_id":"n1","to_id":"n2","relation":"caused","outcome_polarity":"meh"})"}),
                   {.dry_run = false});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(sql("SELECT count(*) FROM chunks"), "4");
}

// Two texts with one content id (a real FNV-1a collision): the second text
// cannot have its chunk row, so the lines that need it count as invalid and
// nothing gets linked to the first text.
TEST_F(ImporterTest, ContentIdHeldByAnotherTextMakesTheRecordInvalid) {
  ASSERT_EQ(export_chunk_id(test::kCollidingA), export_chunk_id(test::kCollidingB));
  const std::string file = jsonl({R"({"type":"chunk","id":"c1","text":"bf13eaba83dea434"})", kChunkB,
                                  R"({"type":"chunk","id":"c3","text":"b3b828bb3655e2a7"})",
                                  R"({"type":"edge","from_id":"c1","to_id":"c2","relation":"caused"})",
                                  R"({"type":"edge","from_id":"c3","to_id":"c2","relation":"caused"})",
                                  R"({"type":"meta_edge","from_id":"c2","to_id":"c3","relation":"refines"})"});
  // The dry run counts what the real run does.
  EXPECT_EQ(run(file, {.dry_run = true}), stats(1, 0, 0, 3));
  EXPECT_EQ(run(file), stats(1, 0, 0, 3));
  EXPECT_EQ(sql("SELECT count(*) FROM causal_edges ce JOIN chunks c ON c.id = ce.from_id"
                " WHERE c.text = 'bf13eaba83dea434'"),
            "1");
  EXPECT_EQ(sql("SELECT count(*) FROM meta_causal_edges"), "0");
  EXPECT_EQ(run(file, {.dry_run = true}), stats(0, 0, 1, 3));

  // An edge whose own chunk lines are fine but whose end row is taken.
  store_ = open();
  run(jsonl({R"({"type":"chunk","id":"c1","text":"bf13eaba83dea434"})"}));
  EXPECT_EQ(run(jsonl({kChunkB, R"({"type":"chunk","id":"c3","text":"b3b828bb3655e2a7"})"}), {.dry_run = true}),
            stats(0, 0, 0, 1));
  exec_sql(*store_, "DELETE FROM chunks WHERE text = 'bf13eaba83dea434'");
  EXPECT_EQ(run(jsonl({kChunkB, R"({"type":"chunk","id":"c3","text":"b3b828bb3655e2a7"})"})), stats(0, 0, 0, 0));
}

// Hostile lines among good ones: each bad one counts as invalid, the good
// ones land, and the database ends up as the good lines alone leave it.
TEST_F(ImporterTest, HostileLinesAreCountedInvalidAndChangeNothing) {
  const std::string good = jsonl({kChunkA, kChunkB, kEdgeAB, kMetaAB});
  std::string deep(100'000, '[');
  deep = R"({"type":"edge","x":)" + deep;
  const std::string hostile = jsonl({
      R"({"type":"edge","from_id":"c1")",                                // truncated
      deep,                                                              // deep nesting
      "{\"type\":\"chunk\",\"id\":\"c9\",\"text\":\"bad \xff byte\"}",     // invalid UTF-8 in a string
      "{\"type\":\"chunk\",\"id\":\"c9\",\xc3\"text\":\"x\"}",            // invalid UTF-8 outside
      R"({"type":"chunk","id":5,"text":"x"})",                           // wrong types
      R"({"type":7})",
      R"({"type":"edge","from_id":"c1","to_id":"c2","relation":["caused"]})",
      R"([{"type":"chunk","id":"c3","text":"in an array"}])",
      R"("a string")",
      R"({"type":"chunk","id":"c3","text":"t"} {"type":"chunk"})",       // two values on one line
      R"({"type":"Edge","from_id":"c1","to_id":"c2","relation":"caused"})",  // unknown kinds
      R"({"type":"fact","key":"k"})",                                   // a fact without value and scope
      R"({"type":"meta_edge","from_id":"c1","to_id":"nowhere","relation":"refines"})",
  });
  EXPECT_EQ(run(hostile + good), stats(2, 0, 0, 13));

  auto reference = open();
  EXPECT_EQ(run(good, {}, reference.get()), stats(2, 0, 0, 0));
  const auto a = export_jsonl(*store_, ExportOptions::full_snapshot());
  const auto b = export_jsonl(*reference, ExportOptions::full_snapshot());
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->lines, b->lines);
  const std::string counts = "SELECT (SELECT count(*) FROM chunks) || ' ' || (SELECT count(*) FROM causal_edges) ||"
                             " ' ' || (SELECT count(*) FROM meta_causal_edges)";
  EXPECT_EQ(sql(counts), query_one(*reference, counts));
}

// A 50 MB line is read whole like any other: here a chunk without an id.
TEST_F(ImporterTest, FiftyMegabyteLineIsOneInvalidRecord) {
  std::string huge = R"({"type":"chunk","id":5,"text":")";
  huge.append(50u << 20, 'x');
  huge += "\"}\n";
  EXPECT_EQ(run(huge + jsonl({kChunkA, kChunkB, kEdgeAB})), stats(1, 0, 0, 1));
  EXPECT_EQ(sql("SELECT max(length(text)) FROM chunks"), "9");
}

}  // namespace
}  // namespace quorvane::snapshot
