#include "core/extraction/reasoning_reply.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <utility>

#include "core/util/json_parse.h"
#include "core/llm/chat.h"
#include "core/util/text.h"

namespace quorvane::extraction {
namespace {

using Json = nlohmann::json;

// Reads the items straight from parser events: no tree is built, the
// members that are ignored are skipped without being kept, and the parse
// stops at the first event that breaks the expected shape.
class DecisionListReader {
 public:
  std::vector<ExtractedDecision> take() { return std::move(items_); }

  bool null() { return scalar(); }
  bool boolean(bool) { return scalar(); }
  bool number_integer(Json::number_integer_t) { return scalar(); }
  bool number_unsigned(Json::number_unsigned_t) { return scalar(); }
  bool number_float(Json::number_float_t, const Json::string_t&) { return scalar(); }
  bool binary(Json::binary_t&) { return false; }

  bool string(Json::string_t& v) {
    if (depth_ != kItemDepth) return depth_ > kItemDepth;
    if (target_ == Target::kIgnore) return true;
    (target_ == Target::kDecision ? decision_ : reasoning_) = std::move(v);
    return true;
  }

  bool start_array(std::size_t) {
    if (depth_ == 0) return enter();  // the list itself
    return depth_ >= kItemDepth && skippable() && enter();
  }
  bool start_object(std::size_t) {
    if (depth_ == kListDepth) {
      decision_.reset();
      reasoning_.reset();
      return enter();
    }
    return depth_ >= kItemDepth && skippable() && enter();
  }

  bool key(Json::string_t& k) {
    if (depth_ != kItemDepth) return true;  // inside an ignored member
    if (k == "decision") {
      if (decision_) return false;
      target_ = Target::kDecision;
    } else if (k == "reasoning") {
      if (reasoning_) return false;
      target_ = Target::kReasoning;
    } else {
      target_ = Target::kIgnore;
    }
    return true;
  }

  bool end_object() {
    if (depth_-- != kItemDepth) return true;
    if (!decision_ || !reasoning_) return false;
    items_.push_back({std::move(*decision_), std::move(*reasoning_)});
    return true;
  }
  bool end_array() {
    --depth_;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const Json::exception&) { return false; }

 private:
  enum class Target { kDecision, kReasoning, kIgnore };
  static constexpr std::size_t kListDepth = 1;  // inside the array
  static constexpr std::size_t kItemDepth = 2;  // inside an item object

  // A scalar is allowed only as the value of an ignored member, or anywhere inside one.
  bool scalar() const { return depth_ > kItemDepth || (depth_ == kItemDepth && target_ == Target::kIgnore); }
  // A container may open only as (or inside) the value of an ignored member.
  bool skippable() const { return depth_ > kItemDepth || target_ == Target::kIgnore; }

  bool enter() {
    if (depth_ >= kJsonMaxDepth) return false;
    ++depth_;
    return true;
  }

  std::size_t depth_ = 0;
  Target target_ = Target::kIgnore;
  std::optional<std::string> decision_;
  std::optional<std::string> reasoning_;
  std::vector<ExtractedDecision> items_;
};

}  // namespace

std::string_view clean_reasoning_reply(std::string_view reply) {
  constexpr std::string_view kJsonFence = "```json";
  constexpr std::string_view kFence = "```";
  while (reply.starts_with(kJsonFence)) reply.remove_prefix(kJsonFence.size());
  while (reply.starts_with(kFence)) reply.remove_prefix(kFence.size());
  // With the opener gone, strip_code_fences no longer sees a fence at the
  // start and would leave the closing one; it is removed here.
  reply = llm::strip_code_fences(reply);
  while (reply.ends_with(kFence)) reply.remove_suffix(kFence.size());
  return trim(reply);
}

std::vector<ExtractedDecision> read_extracted_decisions(std::string_view reply) {
  std::string_view text = clean_reasoning_reply(reply);
  if (text.starts_with("\xEF\xBB\xBF")) return {};  // not JSON white space
  DecisionListReader reader;
  if (!Json::sax_parse(text.data(), text.data() + text.size(), &reader, Json::input_format_t::json,
                       /*strict=*/true)) {
    return {};
  }
  return reader.take();
}

}  // namespace quorvane::extraction
