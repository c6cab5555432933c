/*
 * Turns commit metadata into the text that `commit` and `log` print. count_deltas gives the signed
 * change of each count from a parent, and both formatters take its result. format_log_entry
 * formats the date itself with format_commit_date. The report and the log entry both shorten names
 * with short_name.
 */
#include "cli/snapshot/log_format.h"

#include <fmt/format.h>

#include <ctime>

#include "cli/snapshot/commit_name.h"

namespace quorvane::snapshot {

CountDeltas count_deltas(const Counts& counts, const Counts* parent) {
  if (parent == nullptr) {
    return {static_cast<std::int64_t>(counts.edges), static_cast<std::int64_t>(counts.meta_edges),
            static_cast<std::int64_t>(counts.chunks)};
  }
  // The unsigned subtraction wraps, and the cast then gives the signed difference: 3 edges against
  // a parent's 5 give 2^64 - 2, which casts to -2.
  return {static_cast<std::int64_t>(counts.edges - parent->edges),
          static_cast<std::int64_t>(counts.meta_edges - parent->meta_edges),
          static_cast<std::int64_t>(counts.chunks - parent->chunks)};
}

std::string format_commit_date(std::uint64_t created_at) {
  // Four-digit years only: beyond 9999 the layout would change.
  constexpr std::uint64_t kFirstSecondOfYear10000 = 253'402'300'800;
  // Values at or beyond this bound, and any that gmtime_r cannot convert, fall through to the raw
  // decimal seconds below.
  if (created_at < kFirstSecondOfYear10000) {
    const auto t = static_cast<std::time_t>(created_at);
    std::tm tm{};
    // gmtime_r writes into the local `tm` rather than shared static storage, which keeps the
    // function thread-safe.
    if (gmtime_r(&t, &tm) != nullptr) {
      return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                         tm.tm_min);
    }
  }
  return std::to_string(created_at);
}

std::string format_commit_report(const CommitMeta& meta, const CountDeltas& d) {
  // `{:+}` forces a sign on every delta, so an unchanged count shows as "+0" rather than "0".
  return fmt::format("commit {} — {}  (Δ edges {:+}, meta_edges {:+}, chunks {:+})\n", short_name(meta.hash),
                     meta.message, d.edges, d.meta_edges, d.chunks);
}

std::string format_log_entry(std::string_view name, const CommitMeta& meta, const CountDeltas& d, bool oneline) {
  const std::string date = format_commit_date(meta.created_at);
  // The one-line form leaves out the agent and the deltas, and puts two spaces before the message.
  if (oneline) return fmt::format("{} {}  {}\n", short_name(name), date, meta.message);
  return fmt::format(
      "commit {} ({})\n"
      "  Author: agent <{}>\n"
      "  Date:   {}\n"
      "  Δ edges {:+}, meta_edges {:+}, chunks {:+}\n"
      "\n",
      short_name(name), meta.message, meta.agent_id, date, d.edges, d.meta_edges, d.chunks);
}

}  // namespace quorvane::snapshot
