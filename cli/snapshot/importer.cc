#include "cli/snapshot/importer.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "cli/snapshot/chunk_id.h"
#include "cli/snapshot/import_session.h"
#include "cli/snapshot/json_value_text.h"
#include "cli/snapshot/records.h"
#include "cli/snapshot/stored_edges.h"
#include "core/store/confidence.h"
#include "core/store/snapshot_import_rows.h"
#include "core/store/store.h"
#include "core/util/clock.h"
#include "core/util/json_parse.h"
#include "core/util/text.h"

namespace quorvane::snapshot {
namespace {

using nlohmann::json;
using store::Connection;

constexpr double kDefaultFactConfidence = 0.8;

// ---- reading record fields: a value of the wrong JSON type is missing ----

const json* field(const json& record, std::string_view key) {
  const auto it = record.find(key);
  return it == record.end() ? nullptr : &*it;
}

// A JSON integer within the signed 64-bit range.
std::optional<std::int64_t> integer_field(const json& record, std::string_view key) {
  const json* v = field(record, key);
  if (!v || !v->is_number_integer()) return std::nullopt;
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  return v->get<std::int64_t>();
}

std::optional<double> number_field(const json& record, std::string_view key) {
  const json* v = field(record, key);
  if (!v || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

// A confidence as stored: a number beyond the double range (read as an
// infinity) counts as missing, and a finite one is clamped into [0, 1] so
// that no imported row outranks every recorded one.
double confidence_field(const json& record, double missing) {
  const auto v = number_field(record, "confidence");
  if (!v || !std::isfinite(*v)) return missing;
  return store::clamp_confidence(*v);
}

// The scopes the agent_facts table accepts: the three plain ones, or a
// qualified one with a colon after its first character.
bool valid_fact_scope(std::string_view scope) {
  if (scope == "user" || scope == "session" || scope == "agent") return true;
  const auto colon = scope.find(':');
  return colon != std::string_view::npos && colon > 0;
}

std::optional<std::string_view> text_field(const json& record, std::string_view key) {
  const json* v = field(record, key);
  if (!v || !v->is_string()) return std::nullopt;
  return std::string_view(v->get_ref<const std::string&>());
}

std::optional<bool> flag_field(const json& record, std::string_view key) {
  const json* v = field(record, key);
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

using SharedText = std::shared_ptr<const std::string>;

class Importer {
 public:
  Importer(const store::CausalStore& store, const ImportOptions& options)
      : options_(options), session_(store, /*write=*/!options.dry_run) {}

  Result<ImportStats> run(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
      std::size_t end = text.find('\n', pos);
      if (end == std::string_view::npos) end = text.size();
      std::string_view line = text.substr(pos, end - pos);
      pos = end + 1;
      if (line.ends_with('\r')) line.remove_suffix(1);
      if (Status st = import_line(trim(line)); !st.ok()) {
        // What was written for the lines before stays.
        session_.finish_after_error();
        return std::move(st).error();
      }
      QV_TRY(session_.record_done());
    }
    if (Status st = replace_other_live_values(); !st.ok()) {
      session_.finish_after_error();
      return std::move(st).error();
    }
    QV_TRY(session_.finish());
    return stats_;
  }

 private:
  Status import_line(std::string_view line) {
    if (line.empty()) return {};
    auto parsed = parse_json_exact(line, {.max_depth = 128, .duplicates = JsonDuplicates::kKeepLast});
    if (!parsed.ok() || !parsed->is_object()) return invalid();
    const json& record = *parsed;
    const auto type = text_field(record, "type");
    if (!type) return invalid();
    if (*type == kHeaderType) return check_header(record);
    if (*type == kChunkType) return import_chunk(record);
    if (*type == kEdgeType) return import_edge(record);
    if (*type == kMetaEdgeType) return import_meta_edge(record);
    if (*type == kFactType) return import_fact(record);
    return invalid();
  }

  Status invalid() {
    ++stats_.skipped_invalid;
    return {};
  }

  static Status check_header(const json& record) {
    if (integer_field(record, "format_version") == kFormatVersion) return {};
    const json* v = field(record, "format_version");
    return Error(fmt::format("unsupported format_version {} (expected 1)", v ? json_value_text(*v) : "null"));
  }

  Status import_chunk(const json& record) {
    const auto id = text_field(record, "id");
    const auto text = text_field(record, "text");
    if (!id || !text) return invalid();
    const std::int64_t created_at = integer_field(record, "created_at").value_or(0);
    auto shared = std::make_shared<const std::string>(*text);
    QV_ASSIGN(Connection * conn, session_.conn());
    QV_ASSIGN(bool ok, put_chunk_row(*conn, shared, created_at));
    if (!ok) {
      // Edges through this id must not end up on the other text.
      chunk_texts_.erase(std::string(*id));
      return invalid();
    }
    chunk_texts_.insert_or_assign(std::string(*id), std::move(shared));
    return {};
  }

  // The texts of a record's two ends, through the chunk lines above it.
  std::optional<std::pair<SharedText, SharedText>> ends(const json& record) const {
    const auto from = text_field(record, "from_id");
    const auto to = text_field(record, "to_id");
    if (!from || !to) return std::nullopt;
    const auto f = chunk_texts_.find(std::string(*from));
    const auto t = chunk_texts_.find(std::string(*to));
    if (f == chunk_texts_.end() || t == chunk_texts_.end()) return std::nullopt;
    return std::pair{f->second, t->second};
  }

  Status import_edge(const json& record) {
    const auto relation = text_field(record, "relation");
    const auto texts = ends(record);
    if (!relation || !texts) return invalid();
    const std::string& from_text = *texts->first;
    const std::string& to_text = *texts->second;
    const std::int64_t event_time = integer_field(record, "event_time").value_or(0);
    const double confidence = confidence_field(record, 0.5);
    const std::int64_t discovered_at = integer_field(record, "discovered_at").value_or(unix_now());
    const auto valid_to = integer_field(record, "valid_to");
    const std::string_view discovered_by = text_field(record, "discovered_by").value_or("llm_inferred");
    std::optional<std::string_view> task_tag = text_field(record, "task_tag");
    if (options_.task_tag) task_tag = *options_.task_tag;
    const auto polarity = text_field(record, "outcome_polarity");

    QV_ASSIGN(Connection * conn, session_.conn());
    // Alignment takes over the first stored twin whatever its validity.
    // Otherwise only a twin of the same validity is the same edge: a lesson
    // learnt again after an earlier one was retired is a row of its own, and
    // folding either into the other would hide or revive a lesson.
    std::optional<StoredEdgeIndex::Validity> same_validity;
    if (!options_.align) same_validity = valid_to;
    QV_ASSIGN(auto match,
              edges_.find(*conn, session_.epoch(), from_text, to_text, *relation, event_time, same_validity));
    if (match) {
      if (!options_.align) {
        ++stats_.skipped_duplicate;
        return {};
      }
      if (!options_.dry_run) {
        QV_TRY(store::align_edge(*conn, *match, confidence, valid_to));
      }
      ++stats_.aligned;
      return {};
    }
    // The chunk rows of both ends first, dated by the edge's event time.
    QV_ASSIGN(auto ids, put_end_rows(*conn, *texts, event_time));
    if (!ids) return invalid();
    if (!options_.dry_run) {
      QV_ASSIGN(const std::int64_t id, store::insert_imported_edge(*conn, {.from_id = ids->first,
                                                                            .to_id = ids->second,
                                                                            .relation = *relation,
                                                                            .confidence = confidence,
                                                                            .discovered_by = discovered_by,
                                                                            .event_time = event_time,
                                                                            .discovered_at = discovered_at,
                                                                            .valid_to = valid_to,
                                                                            .task_tag = task_tag,
                                                                            .outcome_polarity = polarity}));
      edges_.add(id, from_text, to_text, *relation, event_time);
    }
    ++stats_.imported;
    return {};
  }

  Status import_meta_edge(const json& record) {
    const auto relation = text_field(record, "relation");
    const auto texts = ends(record);
    if (!relation || !texts) return invalid();
    const std::string& from_text = *texts->first;
    const std::string& to_text = *texts->second;
    const double confidence = confidence_field(record, 0.5);
    const std::int64_t discovered_at = integer_field(record, "discovered_at").value_or(unix_now());
    const std::int64_t valid_from = integer_field(record, "valid_from").value_or(discovered_at);
    const auto valid_to = integer_field(record, "valid_to");

    QV_ASSIGN(Connection * conn, session_.conn());
    QV_ASSIGN(auto match, meta_edges_.find(*conn, session_.epoch(), from_text, to_text, *relation, 0, std::nullopt));
    if (match) {
      if (!options_.align) {
        ++stats_.skipped_duplicate;
        return {};
      }
      if (!options_.dry_run) {
        QV_TRY(store::align_meta_edge(*conn, *match, confidence, valid_from, valid_to));
      }
      ++stats_.aligned;
      return {};
    }
    QV_ASSIGN(auto ids, put_end_rows(*conn, *texts, discovered_at));
    if (!ids) return invalid();
    if (!options_.dry_run) {
      QV_ASSIGN(const std::int64_t id,
                store::insert_imported_meta_edge(*conn, {.from_id = ids->first,
                                                         .to_id = ids->second,
                                                         .relation = *relation,
                                                         .pattern = text_field(record, "pattern"),
                                                         .confidence = confidence,
                                                         .discovered_at = discovered_at,
                                                         .valid_from = valid_from,
                                                         .valid_to = valid_to,
                                                         .strata_count = integer_field(record, "strata_count"),
                                                         .strata = text_field(record, "strata"),
                                                         .confounded = flag_field(record, "confounded"),
                                                         .simpson = flag_field(record, "simpson")}));
      meta_edges_.add(id, from_text, to_text, *relation, 0);
    }
    ++stats_.imported;
    return {};
  }

  // A fact is the stored row of the same key, value and scope, if any.
  //  - none: written with the record's fields (and indexed);
  //  - the row and the record agree on being live or closed: a duplicate,
  //    or, under alignment, the row takes the record's confidence, valid_to
  //    and updated_at;
  //  - a live record and a closed row: the row is revived with the record's
  //    state (aligned under alignment, imported otherwise);
  //  - a closed record and a live row: a duplicate (the live row stays live)
  //    unless aligning, which closes it.
  // A record that makes its fact live retires the other live values of its
  // key and scope, as recording a replacing fact does, except the values
  // this import carries as live itself (replace_other_live_values).
  Status import_fact(const json& record) {
    const auto key = text_field(record, "key");
    const auto value = text_field(record, "value");
    const auto scope = text_field(record, "scope");
    if (!key || !value || !scope || !valid_fact_scope(*scope)) return invalid();
    ++stats_.fact_records;
    const double confidence = confidence_field(record, kDefaultFactConfidence);
    const std::int64_t created_at = integer_field(record, "created_at").value_or(unix_now());
    const std::int64_t updated_at = integer_field(record, "updated_at").value_or(created_at);
    const auto valid_to = integer_field(record, "valid_to");
    const std::string_view source = text_field(record, "source").value_or("agent");

    QV_ASSIGN(Connection * conn, session_.conn());
    std::optional<std::int64_t> id;
    std::optional<std::int64_t> stored_valid_to;
    {
      QV_ASSIGN(const std::optional<store::StoredFact> stored, store::find_fact_row(*conn, *key, *value, *scope));
      if (stored) {
        id = stored->id;
        stored_valid_to = stored->valid_to;
      }
    }
    bool made_live = false;
    if (!id) {
      if (!options_.dry_run) {
        QV_ASSIGN(id, store::insert_imported_fact(*conn, {.key = *key,
                                                          .value = *value,
                                                          .scope = *scope,
                                                          .source = source,
                                                          .confidence = confidence,
                                                          .created_at = created_at,
                                                          .updated_at = updated_at,
                                                          .valid_to = valid_to}));
        QV_TRY(store::CausalStore::index_chunk(*conn, fmt::format("fact:{}", *id), fmt::format("{} {}", *key, *value)));
      }
      ++stats_.imported;
      made_live = !valid_to;
    } else {
      const bool revives = !valid_to && stored_valid_to;
      if (!options_.align && !revives) {
        ++stats_.skipped_duplicate;
        if (!valid_to) live_carried_.insert(*id);
        return {};
      }
      if (!options_.dry_run) {
        QV_TRY(store::align_fact(*conn, *id, confidence, valid_to, updated_at));
      }
      ++(options_.align ? stats_.aligned : stats_.imported);
      made_live = revives;
    }
    if (valid_to || options_.dry_run) return {};
    live_carried_.insert(*id);
    if (made_live) made_live_.push_back(MadeLive{*id, std::string(*key), std::string(*scope), std::string(*value)});
    return {};
  }

  // After the last line, so that the outcome does not depend on the order of
  // the fact lines: each fact the import made live retires the live facts of
  // its key and scope with another value, apart from those the import
  // carries as live.
  Status replace_other_live_values() {
    if (made_live_.empty()) return {};
    const std::int64_t now = unix_now();
    for (const MadeLive& fact : made_live_) {
      QV_ASSIGN(Connection * conn, session_.conn());
      QV_ASSIGN(const std::vector<std::int64_t> siblings,
                store::live_sibling_facts(*conn, fact.key, fact.scope, fact.value));
      for (std::int64_t sibling : siblings) {
        if (live_carried_.contains(sibling)) continue;
        QV_TRY(store::retire_fact(*conn, sibling, now, fact.id));
      }
      QV_TRY(session_.record_done());
    }
    return {};
  }

  // Writes (dry run: checks) the chunk rows of both ends of a new edge and
  // returns their content-derived ids; nullopt when either id is held by a
  // different text. The from row stays written when the to row fails.
  Result<std::optional<std::pair<std::string, std::string>>> put_end_rows(
      Connection& conn, const std::pair<SharedText, SharedText>& texts, std::int64_t created_at) {
    using Ids = std::optional<std::pair<std::string, std::string>>;
    QV_ASSIGN(bool from_ok, put_chunk_row(conn, texts.first, created_at));
    if (!from_ok) return Ids{};
    QV_ASSIGN(bool to_ok, put_chunk_row(conn, texts.second, created_at));
    if (!to_ok) return Ids{};
    return Ids(std::pair{export_chunk_id(*texts.first), export_chunk_id(*texts.second)});
  }

  // Writes the chunk row of `text` under its content-derived id unless that
  // id exists; false when the row holds a different text (a content-id
  // collision). A dry run only looks, and remembers what it would write.
  Result<bool> put_chunk_row(Connection& conn, const SharedText& text, std::int64_t created_at) {
    if (rows_epoch_ != session_.epoch()) {
      // Another connection may have written: forget what we knew.
      known_rows_.clear();
      rows_epoch_ = session_.epoch();
    }
    const std::uint64_t hash = fnv1a64(*text);
    if (const auto it = known_rows_.find(hash); it != known_rows_.end()) return *it->second == *text;

    const std::string id = chunk_id_from_hash(hash);
    bool written = false;
    if (!options_.dry_run) {
      QV_ASSIGN(written, store::insert_chunk_if_absent(conn, id, *text, created_at));
    }
    if (!written) {
      QV_ASSIGN(const bool other, store::chunk_id_holds_other_text(conn, id, *text));
      if (other) return false;
    }
    known_rows_.emplace(hash, text);
    return true;
  }

  const ImportOptions& options_;
  ImportSession session_;
  ImportStats stats_;
  // The "id" of each chunk line above the current one -> its text.
  std::unordered_map<std::string, SharedText> chunk_texts_;
  // Chunk rows known to hold (or, in a dry run, to be going to hold) a text,
  // by content hash; valid while the session's epoch stays put.
  std::unordered_map<std::uint64_t, SharedText> known_rows_;
  std::uint64_t rows_epoch_ = 0;
  StoredEdgeIndex edges_{StoredEdgeIndex::Table::kCausalEdges};
  StoredEdgeIndex meta_edges_{StoredEdgeIndex::Table::kMetaEdges};
  // Facts whose records in this import are live: no other imported value
  // of their key and scope retires them.
  std::unordered_set<std::int64_t> live_carried_;
  // Facts this import made live (written, or revived), in line order.
  struct MadeLive {
    std::int64_t id;
    std::string key, scope, value;
  };
  std::vector<MadeLive> made_live_;
};

}  // namespace

Result<ImportStats> import_jsonl(const store::CausalStore& store, std::string_view text, const ImportOptions& options) {
  Importer importer(store, options);
  return importer.run(text);
}

}  // namespace quorvane::snapshot
