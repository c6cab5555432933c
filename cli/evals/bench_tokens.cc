/*
 * Measures what three ways of handing search results to an agent would cost in estimated tokens,
 * and runs the bench-tokens command. The command parses its (flag, value) pairs, reads and trims
 * the query file, and opens the store. It then streams a Markdown report in which each query goes
 * through measure_query. That function runs a BM25 search and a keyword search, fuses their ID
 * lists by reciprocal rank fusion, renders the raw, fused and layered texts and estimates their
 * tokens. Failed searches count as empty, so only argument, file and store-opening errors stop a
 * run.
 */
#include "cli/evals/bench_tokens.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "cli/commands/commands.h"
#include "cli/commands/unsigned_arg.h"
#include "cli/evals/report_numbers.h"
#include "cli/evals/token_estimate.h"
#include "core/memory/causal_hit.h"
#include "core/memory/open_memory.h"
#include "core/retrieval/edge_search.h"
#include "core/retrieval/fusion.h"
#include "core/util/text.h"
#include "core/util/utf8.h"

namespace quorvane::cli::evals {
namespace {

// The directory of the layered strategy always counts as this many entries.
constexpr std::uint64_t kDirectoryEntries = 3;
// Fused hits rendered at "l1" and at "l2" in the layered text. Both are cut to the fused count n,
// so the entries add min(n, 5) and min(n, 3).
constexpr std::uint64_t kLayeredL1Hits = 5;
constexpr std::uint64_t kLayeredL2Hits = 3;

// Renders the first min(count, edges.size()) edges in order, numbered from 1. With count 5 and two
// edges, the text holds hits 1 and 2. The minimum is taken in 64 bits before narrowing, so a huge
// count is clamped rather than truncated.
std::string render_hits(const std::vector<store::CausalEdge>& edges, std::uint64_t count, std::string_view level) {
  std::string text;
  const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(count, edges.size()));
  for (std::size_t i = 0; i < n; ++i) text += memory::render_causal_hit(edges[i], i + 1, level).text;
  return text;
}

// A failed search counts as one without hits.
std::vector<store::CausalEdge> or_none(Result<std::vector<store::CausalEdge>> found) {
  if (!found.ok()) return {};
  return std::move(found).value();
}

// Reads in 64 KiB chunks; a chunk shorter than the buffer means end of file or a read error, and
// ferror tells the two apart afterwards. errno is saved before fclose can overwrite it, so the
// error text is that of the read.
Result<std::string> read_whole_file(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return Error(std::strerror(errno), errno);
  std::string data;
  char buf[65536];
  for (;;) {
    const std::size_t n = std::fread(buf, 1, sizeof buf, f);
    data.append(buf, n);
    if (n < sizeof buf) break;
  }
  const bool failed = std::ferror(f) != 0;
  const int err = errno;
  std::fclose(f);
  if (failed) return Error(std::strerror(err), err);
  return data;
}

}  // namespace

// Even indexes are flags and the next word is always taken as the value, whatever it looks like.
// Flags are checked left to right, so a bad --topk value or an unknown flag is reported before a
// missing --queries.
Result<BenchTokensOptions> parse_bench_tokens_args(const std::vector<std::string>& args) {
  BenchTokensOptions o;
  for (std::size_t i = 0; i < args.size(); i += 2) {
    const std::string& flag = args[i];
    const bool has_value = i + 1 < args.size();
    if (flag == "--db") {
      // A trailing --db with no value resets db to absent, even after an earlier pair set it.
      o.db = has_value ? std::optional(args[i + 1]) : std::nullopt;
    } else if (flag == "--queries") {
      o.queries = has_value ? std::optional(args[i + 1]) : std::nullopt;
    } else if (flag == "--topk") {
      if (!has_value) return Error("--topk needs a value");
      QV_ASSIGN(o.topk, cli::parse_unsigned_arg(args[i + 1]));
    } else {
      return Error("unknown flag: " + flag);
    }
  }
  if (!o.queries) return Error(std::string(kBenchTokensUsage));
  return o;
}

// The whole file is checked as UTF-8 before splitting, so one bad byte anywhere rejects it. A
// carriage return is dropped only right before a line feed, and trim removes any other surrounding
// white space. A last line without a line feed is still taken, because end becomes text.size().
Result<std::vector<std::string>> read_query_file(const std::string& path) {
  QV_ASSIGN(std::string text, read_whole_file(path));
  if (!is_valid_utf8(text)) return Error("stream did not contain valid UTF-8");
  std::vector<std::string> queries;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    if (line.ends_with('\r') && end < text.size()) line.remove_suffix(1);
    line = trim(line);
    if (!line.empty()) queries.emplace_back(line);
    start = end + 1;
  }
  if (queries.empty()) return Error("no queries in " + path);
  return queries;
}

QueryCosts measure_query(const store::CausalStore& store, std::string_view query, std::uint64_t topk) {
  QueryCosts costs;

  // raw: the BM25 top hits at full detail.
  std::vector<store::CausalEdge> bm25 = or_none(retrieval::search_edges_bm25(store, std::nullopt, query, topk));
  const std::string raw = render_hits(bm25, topk, "l2");
  costs.raw = {std::min<std::uint64_t>(topk, bm25.size()), estimate_tokens(raw)};

  // rrf: BM25 and keyword hits fused, the fused top at full detail.
  std::vector<store::CausalEdge> keyword = or_none(store.search_causal_keyword(std::nullopt, std::string(query)));
  // Fusion works on string IDs, so each list holds edge IDs in search order and by_id maps them
  // back to edges. The pointers point into bm25 and keyword, which must stay unchanged until fused
  // is copied out. emplace keeps the first entry, the BM25 one, when both searches found an ID.
  std::vector<std::vector<std::string>> lists(2);
  std::unordered_map<std::int64_t, const store::CausalEdge*> by_id;
  for (const auto& e : bm25) {
    lists[0].push_back(std::to_string(e.id));
    by_id.emplace(e.id, &e);
  }
  for (const auto& e : keyword) {
    lists[1].push_back(std::to_string(e.id));
    by_id.emplace(e.id, &e);
  }
  std::vector<store::CausalEdge> fused;
  for (const auto& f : retrieval::reciprocal_rank_fusion(lists)) {
    // Checked before each push, so topk 0 leaves fused empty and a topk above the fused length
    // takes all of it.
    if (fused.size() >= topk) break;
    // IDs were written with std::to_string from int64, so stoll reads them back; an ID missing
    // from the map is skipped.
    const auto it = by_id.find(std::stoll(f.id));
    if (it != by_id.end()) fused.push_back(*it->second);
  }
  const std::uint64_t n = fused.size();
  costs.rrf = {n, estimate_tokens(render_hits(fused, n, "l2"))};

  // layered: the directory, then a few fused hits at "l1" and at full detail.
  std::string layered;
  // The directory lists the store's three most recent edges. When that lookup fails the directory
  // text is empty, but the entries still count kDirectoryEntries.
  const auto directory = store.recent_edges(static_cast<std::int64_t>(kDirectoryEntries));
  if (directory.ok()) {
    std::size_t pos = 0;
    for (const auto& row : *directory) {
      layered += fmt::format("{}. [{}] {} →({})→ {}\n", ++pos, row.task_tag.value_or("untagged"), row.decision_text,
                             row.relation, row.outcome_text);
    }
  }
  layered += render_hits(fused, kLayeredL1Hits, "l1");
  layered += render_hits(fused, kLayeredL2Hits, "l2");
  // Example: n = 2 gives 3 + 2 + 2 = 7 entries; n = 0 still gives 3.
  costs.layered = {kDirectoryEntries + std::min(n, kLayeredL1Hits) + std::min(n, kLayeredL2Hits),
                   estimate_tokens(layered)};
  return costs;
}

// Each query is measured and written before the next one, so output appears while the run
// proceeds. Totals are plain sums, and an empty query list prints average "0" instead of dividing
// by zero.
void write_bench_tokens_report(const store::CausalStore& store, std::string_view db_label,
                               const std::vector<std::string>& queries, std::uint64_t topk,
                               const std::function<void(std::string_view)>& out) {
  out(fmt::format("# bench-tokens (token efficiency, P6)\n\ndb: {}   queries: {}   topk: {}\n\n", db_label,
                  queries.size(), topk));
  out("| query | strategy | entries | est. tokens |\n|---|---|---|---|\n");
  std::uint64_t raw_total = 0, rrf_total = 0, layered_total = 0;
  for (const std::string& query : queries) {
    const QueryCosts c = measure_query(store, query, topk);
    raw_total += c.raw.tokens;
    rrf_total += c.rrf.tokens;
    layered_total += c.layered.tokens;
    out(fmt::format("| {} | raw | {} | {} |\n|   | rrf | {} | {} |\n|   | layered | {} | {} |\n", query,
                    c.raw.entries, c.raw.tokens, c.rrf.entries, c.rrf.tokens, c.layered.entries, c.layered.tokens));
  }
  const auto count = static_cast<double>(queries.size());
  const auto average = [&](std::uint64_t total) {
    return queries.empty() ? std::string("0") : format_whole(static_cast<double>(total) / count);
  };
  out(fmt::format("\n## Totals ({} queries)\n| strategy | total tokens | avg tokens/query |\n|---|---|---|\n",
                  queries.size()));
  out(fmt::format("| raw top-{} (l2)      | {} | {} |\n", topk, raw_total, average(raw_total)));
  out(fmt::format("| rrf top-{} (l2)      | {} | {} |\n", topk, rrf_total, average(rrf_total)));
  out(fmt::format("| layered (l0+l1+l2)      | {} | {} |\n", layered_total, average(layered_total)));
}

}  // namespace quorvane::cli::evals

namespace quorvane::cli {

// The query file is read before the store is opened, so a bad file fails without touching the
// database.
Status cmd_bench_tokens(const CommandArgs& args) {
  QV_ASSIGN(const evals::BenchTokensOptions options, evals::parse_bench_tokens_args(args));
  QV_ASSIGN(const std::vector<std::string> queries, evals::read_query_file(*options.queries));
  const std::string db_path = options.db.value_or(memory::default_db_path());
  QV_ASSIGN(const store::CausalStore store, memory::open_memory_engine(db_path));
  evals::write_bench_tokens_report(store, db_path, queries, options.topk, [](std::string_view piece) {
    std::fwrite(piece.data(), 1, piece.size(), stdout);
  });
  std::fflush(stdout);
  return ok_status();
}

}  // namespace quorvane::cli
