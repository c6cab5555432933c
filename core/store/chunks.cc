// Chunks and the persistent token index.
#include <cstdio>

#include <fmt/format.h>

#include "core/store/index/chunk_cache.h"
#include "core/store/chunk_ids.h"
#include "core/store/index/simhash.h"
#include "core/store/store.h"
#include "core/text/tokenizer.h"
#include "core/util/text.h"

namespace quorvane::store {

Status CausalStore::index_chunk(Connection& conn, std::string_view chunk_id, std::string_view text) {
  // Camel-case words are split, so one identifier may give several tokens; an empty token list
  // writes nothing.
  const std::vector<std::string> tokens = tokenize(text, /*split_camel_case=*/true);
  if (tokens.empty()) return {};
  // OR IGNORE lets a reused chunk be indexed again without failing or duplicating its (token,
  // chunk) rows.
  QV_ASSIGN(Statement st, conn.cached("INSERT OR IGNORE INTO bm25_index (token, chunk_id) VALUES (?1, ?2)"));
  for (const auto& token : tokens) {
    st.bind(1, token).bind(2, chunk_id);
    QV_TRY(st.run());
    // reset lets the cached statement run again with the next token's bindings.
    st.reset();
  }
  return {};
}

Result<std::string> CausalStore::insert_chunk(Connection& conn, std::string_view text, std::int64_t created_at,
                                              std::string_view id_hint) const {
  // Identical text: every edge with this text hangs from one chunk.
  QV_ASSIGN(std::optional<std::string> existing, chunk_cache_->oldest_with_text(conn, text));
  if (existing) {
    QV_TRY(index_chunk(conn, *existing, text));
    return std::move(*existing);
  }

  const SimHash code = simhash128(text);
  // char_count counts characters, not bytes; shorter texts are never compared for near-duplicates.
  if (char_count(text) >= 20) {
    // A report only: near-duplicates are kept as separate chunks.
    QV_ASSIGN(std::vector<std::string> near, chunk_cache_->near_duplicates(conn, code));
    for (const std::string& id : near) {
      const std::string line = fmt::format(
          "chunk reuse: near-duplicate of {} (hamming ≤ 2) — exact text differs, keeping separate node\n", id);
      std::fputs(line.c_str(), stderr);
    }
  }

  // Only the hint's first character is used, followed by created_at: hint "d17099" at time 170
  // gives prefix "d170", and an id such as "d170" followed by the sequence number.
  const std::string_view prefix = id_hint.empty() ? std::string_view("c") : first_chars(id_hint, 1);
  QV_ASSIGN(std::string id, insert_numbered_chunk(conn, fmt::format("{}{}", prefix, created_at), text, created_at,
                                                  sparse_code(code)));
  QV_TRY(index_chunk(conn, id, text));
  return id;
}

}  // namespace quorvane::store
