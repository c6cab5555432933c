/*
 * Writes a chunk row under an id made of a caller prefix and the next CHUNK_SEQ value, retrying
 * when that id is already taken. A taken id is recognised by "UNIQUE" in the error text or by a
 * primary-key or unique constraint code, and any other failure ends the call at once. After each
 * collision, raise_past_stored scans the stored ids under the prefix for the largest plain decimal
 * suffix and raises the sequence past it, so later draws start above every number stored there.
 */
#include "core/store/chunk_ids.h"

#include <fmt/format.h>

#include <charconv>

#include "core/store/store.h"

namespace quorvane::store {
namespace {

constexpr int kMaxAttempts = 16;

bool is_taken_id_error(const Error& e) {
  return e.what().find("UNIQUE") != std::string::npos || e.code() == SQLITE_CONSTRAINT_PRIMARYKEY ||
         e.code() == SQLITE_CONSTRAINT_UNIQUE;
}

// The smallest string greater than every string that starts with `prefix`,
// or nullopt when there is none (empty prefix or only 0xFF bytes).
std::optional<std::string> prefix_upper_bound(std::string_view prefix) {
  // For "d170" the bound is "d171"; trailing 0xFF bytes are dropped first, because no byte can be
  // raised past them.
  std::string upper(prefix);
  while (!upper.empty() && static_cast<unsigned char>(upper.back()) == 0xFF) upper.pop_back();
  if (upper.empty()) return std::nullopt;
  upper.back() = static_cast<char>(static_cast<unsigned char>(upper.back()) + 1);
  return upper;
}

// Raises CHUNK_SEQ above every number that follows `prefix` in a stored id.
// Only digit runs without a leading zero can be numbers we generated.
void raise_past_stored(Connection& conn, std::string_view prefix) {
  const auto upper = prefix_upper_bound(prefix);
  auto st = conn.prepare(upper ? "SELECT id FROM chunks WHERE id >= ?1 AND id < ?2" : "SELECT id FROM chunks WHERE id >= ?1");
  // Any failure in this scan only skips the raise; the caller's next attempt still draws a fresh
  // number.
  if (!st.ok()) return;
  st->bind(1, prefix);
  if (upper) st->bind(2, *upper);
  std::uint64_t highest = 0;
  bool any = false;
  for (;;) {
    auto row = st->step();
    if (!row.ok() || !*row) break;
    if (st->column_type(0) != SQLITE_TEXT) continue;
    std::string_view id = st->text_view(0);
    if (id.size() <= prefix.size() || id.substr(0, prefix.size()) != prefix) continue;
    std::string_view digits = id.substr(prefix.size());
    // A suffix such as "07" under "d500" is skipped, because decimal formatting of a sequence
    // value never gives a leading zero; a lone "0" is kept.
    if (digits.size() > 1 && digits.front() == '0') continue;
    std::uint64_t n = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec != std::errc() || ptr != digits.data() + digits.size()) continue;
    if (!any || n > highest) highest = n;
    any = true;
  }
  // highest + 1 would wrap at UINT64_MAX, so that case raises nothing; suffixes 12 and 40 under
  // "d500" raise the sequence to 41.
  if (any && highest < UINT64_MAX) raise_chunk_seq(highest + 1);
}

}  // namespace

Result<std::string> insert_numbered_chunk(Connection& conn, std::string_view id_prefix, std::string_view text,
                                          std::int64_t created_at, std::optional<std::string_view> sparse_code) {
  wait_for_chunk_seq_seeds();
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    // Each attempt draws a new number, so a retry never rebuilds the id that just failed.
    const std::uint64_t seq = CHUNK_SEQ.fetch_add(1);
    std::string id = fmt::format("{}{}", id_prefix, seq);
    QV_ASSIGN(Statement st,
              conn.cached("INSERT INTO chunks (id, text, created_at, sparse_code) VALUES (?1, ?2, ?3, ?4)"));
    st.bind_all(id, text, created_at, sparse_code);
    Status inserted = st.run();
    if (inserted.ok()) return id;
    if (!is_taken_id_error(inserted.error())) return std::move(inserted).error();
    raise_past_stored(conn, id_prefix);
  }
  // The error carries the primary-key constraint code, as a real collision would.
  return Error(fmt::format("chunk id collision after {} retries", kMaxAttempts), SQLITE_CONSTRAINT_PRIMARYKEY);
}

}  // namespace quorvane::store
