// bench-tokens: what three ways of handing recall results to an agent cost
// in tokens, over a list of queries run against a memory database.
//
// Per query: "raw" is the BM25 edge search's top hits at full detail; "rrf"
// fuses the BM25 and keyword hits by reciprocal rank fusion and takes the
// fused top; "layered" is a directory of the 3 newest edges, the first 5
// fused hits at "l1" and the first 3 at full detail. Only lexical searches
// of the store are used (no model, no network). The searches count as
// accesses of the edges they find, so a run raises their access counts.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/store.h"
#include "core/util/error.h"

namespace quorvane::cli::evals {

inline constexpr std::string_view kBenchTokensUsage =
    "Usage: quorvane bench-tokens --db <PATH> --queries <file> [--topk N]";

struct BenchTokensOptions {
  std::optional<std::string> db;       // absent: the default database
  std::optional<std::string> queries;  // absent: usage error
  std::uint64_t topk = 10;
};

// Reads the arguments in (option, value) pairs from the left; a later
// occurrence of an option replaces an earlier one, and "--db" or "--queries"
// as the last word leaves that option absent. Errors: "--topk needs a
// value", the integer-parse message of the "--topk" value, "unknown flag: {}",
// and the usage text when no query file is named.
Result<BenchTokensOptions> parse_bench_tokens_args(const std::vector<std::string>& args);

// The queries of a query file: its lines ("\r\n" and "\n" both end one),
// trimmed of Unicode white space, empty ones dropped. Errors: the operating
// system's text for a file that cannot be read, "stream did not contain
// valid UTF-8" for content that is not UTF-8 (nothing added to either), "no
// queries in {path}" when no query is left.
Result<std::vector<std::string>> read_query_file(const std::string& path);

// Entries handed over and their estimated tokens.
struct StrategyCost {
  std::uint64_t entries = 0;
  std::uint64_t tokens = 0;
  bool operator==(const StrategyCost&) const = default;
};

struct QueryCosts {
  StrategyCost raw, rrf, layered;
  bool operator==(const QueryCosts&) const = default;
};

// The three strategies for one query. A failing search counts as one
// without hits; never fails. Any `topk` is safe: no allocation is sized by
// it and the store binds it as a saturated row limit.
QueryCosts measure_query(const store::CausalStore& store, std::string_view query, std::uint64_t topk);

// Writes the whole Markdown report for `queries` through `out`, piece by
// piece as each query is measured. `db_label` is the database path shown.
void write_bench_tokens_report(const store::CausalStore& store, std::string_view db_label,
                               const std::vector<std::string>& queries, std::uint64_t topk,
                               const std::function<void(std::string_view)>& out);

}  // namespace quorvane::cli::evals
