/*
 * Renders each snapshot record kind as one JSON line. It builds a JsonRecord of key-value pairs
 * and renders it. The constant "type" value is filled in here, and for the header also the fixed
 * format version and source. Edge, meta-edge and fact records can be appended to a caller's string
 * with render_record_to; their render_record forms wrap that around a fresh string. Header and
 * chunk only return a new string.
 */
#include "cli/snapshot/records.h"

#include "cli/snapshot/json_writer.h"

namespace quorvane::snapshot {

std::string render_record(const HeaderRecord& r) {
  // JsonRecord sorts keys by bytes on its own, so the order written here does not change the line.
  return JsonRecord{
      {"exported_at", r.exported_at},
      {"format_version", kFormatVersion},
      {"source", kSource},
      {"type", kHeaderType},
  }
      .render();
}

std::string render_record(const ChunkRecord& r) {
  return JsonRecord{
      {"created_at", r.created_at},
      {"id", r.id},
      {"text", r.text},
      {"type", kChunkType},
  }
      .render();
}

// Optional fields go through json_optional, so the key is still present, with null, when the value
// is absent.
void render_record_to(std::string& out, const EdgeRecord& r) {
  JsonRecord{
      {"confidence", r.confidence},
      {"discovered_at", r.discovered_at},
      {"discovered_by", r.discovered_by},
      {"event_time", r.event_time},
      {"from_id", r.from_id},
      {"outcome_polarity", json_optional(r.outcome_polarity)},
      {"relation", r.relation},
      {"task_tag", json_optional(r.task_tag)},
      {"to_id", r.to_id},
      {"type", kEdgeType},
      {"valid_to", json_optional(r.valid_to)},
  }
      .render_to(out);
}

// Eight of the thirteen fields are optional, so a meta-edge line with no optional values is mostly
// nulls.
void render_record_to(std::string& out, const MetaEdgeRecord& r) {
  JsonRecord{
      {"confidence", r.confidence},
      {"confounded", json_optional(r.confounded)},
      {"discovered_at", r.discovered_at},
      {"from_id", r.from_id},
      {"pattern", json_optional(r.pattern)},
      {"relation", r.relation},
      {"simpson", json_optional(r.simpson)},
      {"strata", json_optional(r.strata)},
      {"strata_count", json_optional(r.strata_count)},
      {"to_id", r.to_id},
      {"type", kMetaEdgeType},
      {"valid_from", json_optional(r.valid_from)},
      {"valid_to", json_optional(r.valid_to)},
  }
      .render_to(out);
}

// valid_to is the only optional field; a live fact renders it as null.
void render_record_to(std::string& out, const FactRecord& r) {
  JsonRecord{
      {"confidence", r.confidence},
      {"created_at", r.created_at},
      {"key", r.key},
      {"scope", r.scope},
      {"source", r.source},
      {"type", kFactType},
      {"updated_at", r.updated_at},
      {"valid_to", json_optional(r.valid_to)},
      {"value", r.value},
  }
      .render_to(out);
}

// render_record_to appends into a caller's buffer; these overloads start it from an empty string.
std::string render_record(const EdgeRecord& r) {
  std::string out;
  render_record_to(out, r);
  return out;
}

std::string render_record(const MetaEdgeRecord& r) {
  std::string out;
  render_record_to(out, r);
  return out;
}

std::string render_record(const FactRecord& r) {
  std::string out;
  render_record_to(out, r);
  return out;
}

}  // namespace quorvane::snapshot
