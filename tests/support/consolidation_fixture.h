// The consolidation fixture: a small memory written from SQL seeds with
// fixed times, for tests of the consolidation run, the drift report and the
// `sleep` and `drift` commands. Every time lies before kConsolidationNow, so
// a run at that "now" gives the same report every time.
//
// What it holds (edge ids in brackets):
//  - two task domains with the same lesson: a failed login retry [1] (from
//    user feedback) refined by a later success [2] under tag "auth", and a
//    failed query retry [3] refined by a success [4] under tag "db";
//  - six successful "deploy" edges [5-10] (a polarity skew), the first a
//    week-old "temporal" edge of confidence 0.8;
//  - one decision text recorded three times with successful outcomes under
//    "ci" [11-13] (a zero-variance repeat);
//  - three duplicates of one decision, outcome and relation, an hour old
//    [14-16] (confidences 0.9, 0.9, 0.4; the first stays);
//  - weak old edges: a month-old "rule" edge of 0.15 [17], a year-old
//    user-feedback edge of 0.01 [18], a weak edge accessed three days ago
//    [19], a forty-day-old "temporal" edge [20];
//  - two decisions with the same words in another order [21, 22] and a
//    short one sharing them [23] under "perf";
//  - a closed edge [24] cited by a live one [25];
//  - five facts: one that reads like the login lesson, one of 0.21 updated
//    200 hours ago, one of 0.2 updated 100 hours ago, a fresh one and an
//    older preference;
//  - the six meta edges a run mines from these decisions, as an earlier run
//    left them three days ago (so a dry run, which mines nothing, sees the
//    same patterns for its transfer search as a real run).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "core/store/store.h"
#include "core/util/error.h"

namespace quorvane::test {

// 2025-03-14 09:30:00 UTC.
inline constexpr std::int64_t kConsolidationNow = 1'741'944'600;

// The seed script: INSERT statements into chunks, causal_edges and
// agent_facts of a migrated, empty database.
std::string_view consolidation_fixture_sql();

// Runs the seed script on `store`, which must be migrated and empty.
Status seed_consolidation_fixture(const store::CausalStore& store);

// Opens (creating and migrating) the database file at `path` and seeds it.
Status write_consolidation_fixture(const std::string& path);

// Moves every time of the fixture (chunks, edges, facts, meta edges) by
// `seconds`, so a program that reads the real clock sees the fixture as a
// run at kConsolidationNow + seconds would.
Status shift_fixture_times(const std::string& path, std::int64_t seconds);

// A digest of every row of every table of the database (sqlite_master
// order is not relied on): table name -> FNV-1a hash of its rows in rowid
// order, every value with its storage class. Equal maps mean equal contents.
Result<std::map<std::string, std::string>> table_digests(const store::CausalStore& store);

}  // namespace quorvane::test
