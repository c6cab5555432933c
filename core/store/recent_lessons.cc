/*
 * Reads the decision and outcome texts of the newest live edges with one prepared join of each
 * edge to its two chunks. collect_rows maps every row to a (decision, outcome) pair and stops at
 * the first read error.
 */
#include "core/store/recent_lessons.h"

#include <fmt/format.h>

#include "core/store/rows.h"

namespace quorvane::store {
namespace {

// Only edges with no valid_to count. Ties on discovered_at fall to the higher id, and at most
// three rows come back.
constexpr std::string_view kRecentLessonsWhere =
    "WHERE ce.valid_to IS NULL ORDER BY ce.discovered_at DESC, ce.id DESC LIMIT 3";

}  // namespace

Result<std::vector<std::pair<std::string, std::string>>> newest_live_lessons(const CausalStore& store) {
  QV_ASSIGN(PooledConn conn, store.conn());
  QV_ASSIGN(Statement stmt,
            conn->prepare(fmt::format("SELECT cf.text, ct.text {} {}", EDGE_FROM, kRecentLessonsWhere)));
  using Lesson = std::pair<std::string, std::string>;
  return collect_rows<Lesson>(stmt, [](const Statement& r) -> Result<Lesson> {
    QV_ASSIGN(std::string decision, r.text(0));
    QV_ASSIGN(std::string outcome, r.text(1));
    return Lesson(std::move(decision), std::move(outcome));
  });
}

}  // namespace quorvane::store
