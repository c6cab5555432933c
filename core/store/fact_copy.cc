#include "core/store/fact_copy.h"

#include <fmt/format.h>

#include <set>
#include <span>
#include <string_view>

namespace quorvane::store {
namespace {

constexpr std::string_view kPrior = "prior";

// The columns of agent_facts that are copied when the prior file has them;
// the first nine are the ones a file without them holds no usable facts in.
constexpr std::string_view kRequiredColumns[] = {"id",         "key",        "value",    "scope",   "source",
                                                 "confidence", "created_at", "updated_at", "valid_to"};
constexpr std::string_view kOptionalColumns[] = {"superseded_by", "embedding_model"};
constexpr std::string_view kEmbeddingColumns[] = {"fact_id", "model", "vector", "created_at"};

// A read-only URI for a file path: every byte but the unreserved ones and
// "/" percent-encoded, so that "?", "#" and "%" in the path stay path.
std::string read_only_uri(std::string_view path) {
  std::string out = "file:";
  for (unsigned char c : path) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  out += "?mode=ro";
  return out;
}

// The column names of `table` in the attached file; empty when it has no
// such table. Errors: the store's (a file that is not a database among them).
Result<std::set<std::string>> prior_columns(Connection& conn, std::string_view table) {
  QV_ASSIGN(Statement st, conn.prepare(fmt::format("SELECT name FROM pragma_table_info(?1, '{}')", kPrior)));
  st.bind(1, table);
  std::set<std::string> names;
  for (;;) {
    QV_ASSIGN(bool row, st.step());
    if (!row) return names;
    QV_ASSIGN(std::string name, st.text(0));
    names.insert(std::move(name));
  }
}

bool has_all(const std::set<std::string>& have, std::span<const std::string_view> wanted) {
  for (std::string_view w : wanted) {
    if (!have.contains(std::string(w))) return false;
  }
  return true;
}

// Copies on `conn` (inside the caller's transaction) and indexes the facts.
Result<std::uint64_t> copy_facts(Connection& conn) {
  auto columns = prior_columns(conn, "agent_facts");
  // Not a database (or unreadable as one): it holds no facts to keep.
  if (!columns.ok() || !has_all(*columns, kRequiredColumns)) return std::uint64_t{0};
  std::string list;
  for (std::string_view c : kRequiredColumns) list += fmt::format("{}{}", list.empty() ? "" : ", ", c);
  for (std::string_view c : kOptionalColumns) {
    if (columns->contains(std::string(c))) list += fmt::format(", {}", c);
  }
  QV_TRY(conn.exec(fmt::format("INSERT INTO agent_facts ({0}) SELECT {0} FROM {1}.agent_facts ORDER BY id", list,
                               kPrior)));
  const auto copied = static_cast<std::uint64_t>(conn.changes());

  QV_ASSIGN(const std::set<std::string> vector_columns, prior_columns(conn, "agent_facts_embeddings"));
  if (has_all(vector_columns, kEmbeddingColumns)) {
    QV_TRY(conn.exec(fmt::format("INSERT INTO agent_facts_embeddings (fact_id, model, vector, created_at)\n"
                                 "SELECT fact_id, model, vector, created_at FROM {}.agent_facts_embeddings\n"
                                 "WHERE fact_id IN (SELECT id FROM agent_facts)",
                                 kPrior)));
  }

  QV_ASSIGN(Statement st, conn.prepare("SELECT id, key, value FROM agent_facts ORDER BY id"));
  for (;;) {
    QV_ASSIGN(bool row, st.step());
    if (!row) break;
    QV_ASSIGN(std::int64_t id, st.int64(0));
    QV_ASSIGN(std::string key, st.text(1));
    QV_ASSIGN(std::string value, st.text(2));
    QV_TRY(CausalStore::index_chunk(conn, fmt::format("fact:{}", id), fmt::format("{} {}", key, value)));
  }
  return copied;
}

}  // namespace

Result<std::uint64_t> copy_facts_from_file(const CausalStore& into, const std::string& prior_db) {
  QV_ASSIGN(PooledConn pc, into.conn());
  Connection& conn = pc.get();
  {
    QV_ASSIGN(Statement st, conn.prepare(fmt::format("ATTACH DATABASE ?1 AS {}", kPrior)));
    st.bind(1, read_only_uri(prior_db));
    QV_TRY(st.run());
  }
  Result<std::uint64_t> copied = [&]() -> Result<std::uint64_t> {
    // Deferred: an immediate transaction would ask the read-only file for a
    // write lock too. Nothing else writes the new database meanwhile.
    QV_ASSIGN(Transaction tx, Transaction::begin(conn));
    QV_ASSIGN(std::uint64_t n, copy_facts(conn));
    QV_TRY(tx.commit());
    return n;
  }();
  // The connection goes back to the pool without the attachment.
  Status detached = conn.exec(fmt::format("DETACH DATABASE {}", kPrior));
  if (!copied.ok()) return copied;
  QV_TRY(detached);
  return copied;
}

}  // namespace quorvane::store
