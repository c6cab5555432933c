// Chunks and the persistent token index.
#include "core/patterns/tokenizer.h"
#include "core/store/store.h"

namespace quorvane::store {

Status CausalStore::index_chunk(Connection& conn, std::string_view chunk_id, std::string_view text) {
  const std::vector<std::string> tokens = tokenize(text, /*split_camel_case=*/true);
  if (tokens.empty()) return {};
  QV_ASSIGN(Statement st, conn.cached("INSERT OR IGNORE INTO bm25_index (token, chunk_id) VALUES (?1, ?2)"));
  for (const auto& token : tokens) {
    st.bind(1, token).bind(2, chunk_id);
    QV_TRY(st.run());
    st.reset();
  }
  return {};
}

}  // namespace quorvane::store
