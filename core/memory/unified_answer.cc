/*
 * Renders a unified recall of ranked facts and causal edges as text at one of three detail levels.
 * When the query's intent names a layer that has hits, the other layer is dropped.
 * render_unified_answer writes the heading and section labels itself and hands each hit line to a
 * BudgetedList. That list charges a fixed per-line cost, set by the level, against max_tokens and
 * counts the lines that do not fit, and a closing line reports the count. With explain set, each
 * kept line is followed by the recall's explanation stored under its "fact:" or "causal:" key.
 */
#include "core/memory/unified_answer.h"

#include <fmt/format.h>

#include <iterator>

#include "core/memory/causal_hit.h"
#include "core/util/text.h"

namespace quorvane::memory {
namespace {

enum class Level { kL0, kL1, kL2 };

// Anything other than exactly "l0" or "l1", including an empty or uppercase value, renders at full
// detail.
Level level_of(std::string_view detail) {
  if (detail == "l0") return Level::kL0;
  if (detail == "l1") return Level::kL1;
  return Level::kL2;
}

// Per-line costs charged against the token budget. The return after the switch covers enum values
// outside the three cases.
std::uint64_t cost_of(Level level) {
  switch (level) {
    case Level::kL0: return 25;
    case Level::kL1: return 60;
    case Level::kL2: return 100;
  }
  return 100;
}

// L0 omits the confidence, and L2 differs from L1 only by truncating the value at 60 characters
// instead of 40.
std::string render_fact_hit(const retrieval::RankedFact& hit, Level level) {
  const store::AgentFact& f = hit.fact;
  switch (level) {
    case Level::kL0:
      return fmt::format("  #{} [{}] {} = \"{}\"\n", hit.rank, f.scope, f.key, truncate_chars(f.value, 40));
    case Level::kL1:
      return fmt::format("  #{} [{}] {} = \"{}\" (confidence: {}%)\n", hit.rank, f.scope, f.key,
                         truncate_chars(f.value, 40), rounded_percent(f.confidence));
    case Level::kL2:
      break;
  }
  return fmt::format("  #{} [{}] {} = \"{}\" (confidence: {}%)\n", hit.rank, f.scope, f.key,
                     truncate_chars(f.value, 60), rounded_percent(f.confidence));
}

std::string render_causal_hit_line(const retrieval::RankedEdge& hit, Level level) {
  const store::CausalEdge& e = hit.edge;
  // An edge without a task tag shows "untagged".
  const std::string_view tag = e.task_tag ? std::string_view(*e.task_tag) : "untagged";
  switch (level) {
    case Level::kL0:
      return fmt::format("  #{} (#{}) [{}] {} →({})→ {}\n", hit.rank, e.id, tag, truncate_chars(e.from_text, 40),
                         e.relation, truncate_chars(e.to_text, 40));
    case Level::kL1:
      return fmt::format("  #{} (#{}) [{}] \"{}\" →({})→ \"{}\"\n", hit.rank, e.id, tag,
                         truncate_chars(e.from_text, 50), e.relation, truncate_chars(e.to_text, 50));
    case Level::kL2:
      break;
  }
  return fmt::format("  #{} (#{}) [{}] \"{}\" →({})→ \"{}\" (confidence: {}%)\n", hit.rank, e.id, tag,
                     truncate_chars(e.from_text, 50), e.relation, truncate_chars(e.to_text, 50),
                     rounded_percent(e.confidence));
}

// Appends hit lines while they fit the budget; counts those left out.
class BudgetedList {
 public:
  BudgetedList(std::string& out, const retrieval::UnifiedRecall& recall, Level level, std::uint64_t budget,
               bool explain)
      : out_(out), recall_(recall), cost_(cost_of(level)), budget_(budget), remaining_(budget), explain_(explain) {}

  void add(const std::string& line, const std::string& key) {
    // A budget of 0 means no limit, and every line is added. With a budget of 100 at l1 (cost 60),
    // the first line fits and leaves 40, so every later line is counted as left out.
    if (budget_ > 0) {
      // All lines cost the same, so once one is rejected every later one is too. A rejected line's
      // explanation is dropped with it.
      if (cost_ > remaining_) {
        ++left_out_;
        return;
      }
      remaining_ -= cost_;
    }
    out_ += line;
    if (explain_) {
      if (auto it = recall_.explain.find(key); it != recall_.explain.end()) {
        fmt::format_to(std::back_inserter(out_), "    ↳ {}\n", it->second);
      }
    }
  }
  std::uint64_t left_out() const { return left_out_; }

 private:
  // References the caller's string, which must outlive the list. Section headings are written
  // straight to that string between adds, so they are not charged.
  std::string& out_;
  const retrieval::UnifiedRecall& recall_;
  std::uint64_t cost_;
  std::uint64_t budget_;
  std::uint64_t remaining_;
  bool explain_;
  std::uint64_t left_out_ = 0;
};

}  // namespace

std::string render_unified_answer(const retrieval::UnifiedRecall& recall, QueryIntent intent,
                                  std::string_view detail_level, std::uint64_t max_tokens, bool explain) {
  if (recall.facts.empty() && recall.edges.empty()) {
    return fmt::format("[unified/{}] 📭 No memories found matching your query in any layer.", recall.mode);
  }
  // A layer is dropped only when the one the query asks for has hits.
  bool show_facts = true;
  bool show_causal = true;
  // Under a causal or chain intent, facts are hidden only when edges exist. With no edges, both
  // layers are shown.
  if ((intent == QueryIntent::kCausal || intent == QueryIntent::kChain) && !recall.edges.empty()) show_facts = false;
  if (intent == QueryIntent::kFactual && !recall.facts.empty()) show_causal = false;
  const std::size_t f = show_facts ? recall.facts.size() : 0;
  const std::size_t c = show_causal ? recall.edges.size() : 0;
  const int layers = (f > 0 ? 1 : 0) + (c > 0 ? 1 : 0);

  const Level level = level_of(detail_level);
  // The count includes hits that the budget later truncates.
  std::string out = fmt::format("[unified/{}] Found {} memories across {} layer(s):\n\n", recall.mode, f + c, layers);
  BudgetedList list(out, recall, level, max_tokens, explain);
  if (f > 0) {
    fmt::format_to(std::back_inserter(out), "📊 Facts ({}):\n", f);
    for (const retrieval::RankedFact& hit : recall.facts) {
      list.add(render_fact_hit(hit, level), fmt::format("fact:{}", hit.fact.id));
    }
    // A blank line separates facts from the causal section. None follows the causal section.
    out += "\n";
  }
  if (c > 0) {
    fmt::format_to(std::back_inserter(out), "🔗 Causal lessons ({}):\n", c);
    for (const retrieval::RankedEdge& hit : recall.edges) {
      list.add(render_causal_hit_line(hit, level), fmt::format("causal:{}", hit.edge.id));
    }
  }
  // The budget is shared across both sections, so truncated facts and edges add up to one total.
  if (list.left_out() > 0) {
    fmt::format_to(std::back_inserter(out), "… {} more result(s) truncated (token budget)\n", list.left_out());
  }
  return out;
}

}  // namespace quorvane::memory
