// The JSONL snapshot records: what one line of an export file or of a commit
// payload holds, and how it is rendered. Every record is one compact JSON
// object (json_writer.h) with its keys in ascending byte order; every key is
// always present, absent values being null. Lines carry no line end.
//
// Record kinds, told apart by the "type" key:
//   header     exported_at, format_version (1), source ("quorvane")
//   chunk      created_at, id, text
//   edge       confidence, discovered_at, discovered_by, event_time, from_id,
//              outcome_polarity, relation, task_tag, to_id, valid_to
//   meta_edge  confidence, confounded, discovered_at, from_id, pattern,
//              relation, simpson, strata, strata_count, to_id, valid_from,
//              valid_to
//   fact       confidence, created_at, key, scope, source, updated_at,
//              valid_to, value
// Chunks are named by content-derived ids (chunk_id.h); edge and meta-edge
// ends name those ids. A fact is named by its key, value and scope (unique
// in a store). A confidence that is not finite is written null.
//
// The record structs hold views: the rendered line owns its bytes, the
// struct does not. Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::snapshot {

inline constexpr std::int64_t kFormatVersion = 1;
inline constexpr std::string_view kSource = "quorvane";

inline constexpr std::string_view kHeaderType = "header";
inline constexpr std::string_view kChunkType = "chunk";
inline constexpr std::string_view kEdgeType = "edge";
inline constexpr std::string_view kMetaEdgeType = "meta_edge";
inline constexpr std::string_view kFactType = "fact";

struct HeaderRecord {
  std::int64_t exported_at = 0;  // whole Unix seconds, UTC
};

struct ChunkRecord {
  std::int64_t created_at = 0;
  std::string_view id;
  std::string_view text;
};

struct EdgeRecord {
  double confidence = 0.0;
  std::int64_t discovered_at = 0;
  std::string_view discovered_by;
  std::int64_t event_time = 0;
  std::string_view from_id;
  std::optional<std::string_view> outcome_polarity;
  std::string_view relation;
  std::optional<std::string_view> task_tag;
  std::string_view to_id;
  std::optional<std::int64_t> valid_to;
};

struct MetaEdgeRecord {
  double confidence = 0.0;
  std::optional<bool> confounded;
  std::int64_t discovered_at = 0;
  std::string_view from_id;
  std::optional<std::string_view> pattern;
  std::string_view relation;
  std::optional<bool> simpson;
  std::optional<std::string_view> strata;
  std::optional<std::int64_t> strata_count;
  std::string_view to_id;
  std::optional<std::int64_t> valid_from;
  std::optional<std::int64_t> valid_to;
};

struct FactRecord {
  double confidence = 0.0;
  std::int64_t created_at = 0;
  std::string_view key;
  std::string_view scope;
  std::string_view source;
  std::int64_t updated_at = 0;
  std::optional<std::int64_t> valid_to;
  std::string_view value;
};

// Render one record as its line (no line end), or append it to `out`.
std::string render_record(const HeaderRecord& r);
std::string render_record(const ChunkRecord& r);
std::string render_record(const EdgeRecord& r);
std::string render_record(const MetaEdgeRecord& r);
std::string render_record(const FactRecord& r);
void render_record_to(std::string& out, const EdgeRecord& r);
void render_record_to(std::string& out, const MetaEdgeRecord& r);
void render_record_to(std::string& out, const FactRecord& r);

}  // namespace quorvane::snapshot
