#include "core/distill/distill_reply.h"

#include <string>
#include <unordered_set>
#include <utility>

#include "core/distill/reply_json.h"
#include "core/store/relations.h"
#include "core/util/date.h"
#include "core/util/text.h"

namespace quorvane::distill {
namespace {

using store::DistilledItem;
using store::RelationCode;
using store::MemoryKind;

constexpr std::string_view kFence = "```";

// Trims the reply and takes off one code fence: an opening "```" (with
// "json" right after it) and a closing "```".
std::string_view clean_reply(std::string_view reply) {
  std::string_view s = trim(reply);
  if (!s.starts_with(kFence)) return s;
  s.remove_prefix(kFence.size());
  if (s.starts_with("json")) s.remove_prefix(4);
  s = trim(s);
  if (s.ends_with(kFence)) s.remove_suffix(kFence.size());
  return trim(s);
}

// The items of the first reading that succeeds: the reply as an array of
// items, then as an object with an item array under a known key, then as a
// single item. A member named twice keeps its last value. `emit` receives
// each raw item; the values it refers to live only during the call.
template <class Emit>
bool read_whole_document(std::string_view text, Emit&& emit) {
  const auto doc = parse_reply_document(text);
  if (!doc) return false;
  if (doc->is_object()) {
    for (std::string_view key : {"items", "memories", "memory"}) {
      const auto value = doc->find(key);
      if (value == doc->end()) continue;
      if (auto items = read_raw_item_array(*value)) {
        for (const RawItem& item : *items) emit(item);
        return true;
      }
    }
    auto single = read_raw_item(*doc);
    if (!single) return false;
    emit(*single);
    return true;
  }
  auto items = read_raw_item_array(*doc);
  if (!items) return false;
  for (const RawItem& item : *items) emit(item);
  return true;
}

// Finds every top-level {...} in the text (braces inside JSON strings do not
// count) and reads each on its own; unreadable ones are skipped. This
// recovers the complete items of a truncated array or of objects in prose.
template <class Emit>
void scan_objects(std::string_view text, Emit&& emit) {
  bool in_string = false;
  bool escaped = false;
  std::size_t depth = 0;
  std::size_t start = std::string_view::npos;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '{') {
      if (depth == 0) start = i;
      ++depth;
    } else if (c == '}' && depth > 0) {
      --depth;
      if (depth == 0 && start != std::string_view::npos) {
        if (auto doc = parse_item_object(text.substr(start, i - start + 1))) {
          if (auto item = read_raw_item(*doc)) emit(*item);
        }
        start = std::string_view::npos;
      }
    }
  }
}

std::string lower_trimmed(std::string_view s) { return to_lower(trim(s)); }

RelationCode relation_of(std::string_view raw) {
  const std::string r = lower_trimmed(raw);
  if (r == store::kRelationCaused) return RelationCode::kCaused;
  if (r == store::kRelationEnabled) return RelationCode::kEnabled;
  if (r == store::kRelationPrevented) return RelationCode::kPrevented;
  if (r == "associated" || r == "correlated" || r == store::kRelationCoOccurrence || r == "co-occurrence") {
    return RelationCode::kCoOccurrence;
  }
  return RelationCode::kNone;
}

MemoryKind kind_of(std::string_view raw) {
  const std::string k = lower_trimmed(raw);
  if (k == "preference") return MemoryKind::kPreference;
  if (k == "lesson") return MemoryKind::kLesson;
  if (k == "event") return MemoryKind::kEvent;
  if (k == "causal") return MemoryKind::kCausal;
  return MemoryKind::kFact;
}

const std::string* string_value(const nlohmann::json* v) {
  return v != nullptr ? v->get_ptr<const std::string*>() : nullptr;
}

// Cleans and classifies one raw item; nullopt when it has no text.
std::optional<DistilledItem> normalise(const RawItem& raw, const std::optional<std::string>& default_date) {
  std::string_view text = trim(raw.text);
  if (text.empty()) return std::nullopt;
  DistilledItem item;
  item.text = std::string(text);

  if (const std::string* date = string_value(raw.date); date && parse_ymd_days(trim(*date))) {
    item.date = std::string(trim(*date));
  } else {
    item.date = default_date;
  }

  if (const std::string* sup = string_value(raw.supersedes)) {
    std::string_view s = trim(*sup);
    if (!s.empty() && s != "null") item.supersedes = std::string(s);
  }

  item.relation = raw.causal_relation ? relation_of(*raw.causal_relation) : RelationCode::kNone;
  item.kind = item.relation != RelationCode::kNone ? MemoryKind::kCausal : kind_of(raw.kind);

  if (raw.decision && !raw.decision->empty()) item.decision = std::string(*raw.decision);
  return item;
}

}  // namespace

std::vector<DistilledItem> parse_distill_reply(std::string_view reply, std::string_view session_date) {
  std::vector<DistilledItem> out;
  if (reply.size() > kMaxReplyBytes) return out;
  const std::string_view text = clean_reply(reply);

  std::optional<std::string> default_date;
  if (std::string_view d = trim(session_date); parse_ymd_days(d)) default_date = std::string(d);

  std::unordered_set<std::string> seen;
  auto emit = [&](const RawItem& raw) {
    auto item = normalise(raw, default_date);
    if (!item) return;
    if (!seen.insert(to_lower(item->text)).second) return;
    out.push_back(std::move(*item));
  };
  if (!read_whole_document(text, emit)) scan_objects(text, emit);
  return out;
}

}  // namespace quorvane::distill
