/*
 * Decays edge and fact confidences by age, boosts recently accessed edges, and picks old,
 * low-confidence items for collection within a per-run budget. Edges go first: each one is scored,
 * the lowest-confidence candidates within the budget are collected, and the changed or collected
 * rows are written in the order they were read. Facts follow: decayed facts that are not
 * candidates are written first, then the candidates in confidence order. In a dry run the report
 * counters are filled but nothing is written.
 */
#include "core/consolidate/decay_gc.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/store/consolidation_rows.h"

namespace quorvane::consolidate {

// The temporal, llm_inferred and user_feedback sources halve once per half-life: 7 days at 168
// hours gives 2^-1 = 0.5. Any other source uses daily_decay^days, e.g. 0.99^10 ≈ 0.904.
double edge_decay_factor(const ConsolidationConfig& config, std::string_view discovered_by, double days) {
  auto half_life = [days](std::uint32_t hours) { return std::exp2(-24.0 * days / static_cast<double>(hours)); };
  if (discovered_by == "temporal") return half_life(config.half_life_temporal_hours);
  if (discovered_by == "llm_inferred") return half_life(config.half_life_llm_inferred_hours);
  if (discovered_by == "user_feedback") return half_life(config.half_life_user_feedback_hours);
  return std::pow(config.daily_decay, days);
}

std::uint64_t gc_budget(const ConsolidationConfig& config, std::uint64_t live) {
  // Example: 0.2 of 1000 live rows gives 200; 0.2 of 100 gives 20, raised to gc_budget_min 50. The
  // floor and the sign check keep the cast on a non-negative whole number.
  const double product = std::floor(config.gc_budget_fraction * static_cast<double>(live));
  const std::uint64_t share = product > 0.0 ? static_cast<std::uint64_t>(product) : 0;
  return std::max(share, config.gc_budget_min);
}

namespace {

struct Decayed {
  std::int64_t id = 0;
  double confidence = 0.0;
  bool changed = false;
  bool candidate = false;
  bool collect = false;
};

// Marks the lowest-confidence candidates within the budget for collection
// and returns (collected, deferred).
std::pair<std::uint64_t, std::uint64_t> choose_collected(std::vector<Decayed>& rows, std::uint64_t budget) {
  std::vector<Decayed*> candidates;
  for (Decayed& r : rows) {
    if (r.candidate) candidates.push_back(&r);
  }
  // Ties on confidence are broken by id, so the chosen set does not depend on the input order.
  std::sort(candidates.begin(), candidates.end(), [](const Decayed* a, const Decayed* b) {
    if (a->confidence != b->confidence) return a->confidence < b->confidence;
    return a->id < b->id;
  });
  const std::uint64_t k = candidates.size();
  const std::uint64_t collected = std::min(budget, k);
  for (std::uint64_t i = 0; i < collected; ++i) candidates[i]->collect = true;
  // Candidates beyond the budget count as deferred: 70 candidates with budget 50 give (50, 20).
  return {collected, k - collected};
}

enum class DecayTable { kEdges, kFacts };

// Writes the rows in order: collected ones closed with their confidence,
// the other changed ones with their confidence only, both kinds in the same
// transactions.
Status write_decayed(const store::CausalStore& store, const std::vector<const Decayed*>& rows, DecayTable table,
                     std::int64_t now) {
  std::vector<store::DecayWrite> writes;
  writes.reserve(rows.size());
  for (const Decayed* r : rows) writes.push_back({r->id, r->confidence, r->collect});
  if (table == DecayTable::kEdges) {
    QV_TRY(store::write_edge_decay(store, writes, now));
  } else {
    QV_TRY(store::write_fact_decay(store, writes, now));
  }
  return {};
}

Status decay_edges(const store::CausalStore& store, const ConsolidationConfig& config, bool dry_run, std::int64_t now,
                   const std::set<std::int64_t>& protected_ids, SleepReport& report) {
  std::vector<Decayed> rows;
  {
    QV_ASSIGN(std::vector<store::DecayRow> edges, store::read_decay_rows(store));
    rows.reserve(edges.size());
    const std::int64_t recent = static_cast<std::int64_t>(config.recent_days) * 86400;
    const std::int64_t min_age = static_cast<std::int64_t>(config.gc_min_age_hours) * 3600;
    const std::int64_t min_idle = static_cast<std::int64_t>(config.gc_idle_hours) * 3600;
    for (const store::DecayRow& e : edges) {
      Decayed r{e.id, e.confidence};
      const bool is_protected = protected_ids.contains(e.id);
      const double floor = is_protected ? config.gc_floor_replayed : config.gc_floor;
      const std::int64_t age = now - e.discovered_at;
      const double days = static_cast<double>(age) / 86400.0;
      // Edges under a day old are not decayed. A protected edge's age is divided by
      // replay_decay_divisor, so with 2.0 a 10-day-old edge decays as if 5 days old.
      if (days >= 1.0) {
        const double d = is_protected ? days / config.replay_decay_divisor : days;
        r.confidence *= edge_decay_factor(config, e.discovered_by, d);
        ++report.decayed;
        r.changed = true;
      }
      const bool feedback = e.discovered_by == "user_feedback";
      if (e.last_accessed_at) {
        const std::int64_t idle = now - *e.last_accessed_at;
        if (idle <= recent) {
          // Applied after decay. min also lowers a confidence that is already above boost_cap down
          // to the cap.
          r.confidence = std::min(r.confidence + config.access_boost, config.boost_cap);
          ++report.access_boosted;
          r.changed = true;
        }
        // The candidate test uses the decayed and boosted confidence against the floor of its
        // kind. Edges from user feedback are never candidates.
        r.candidate = r.confidence < floor && age >= min_age && idle >= min_idle && !feedback;
      } else {
        r.candidate = r.confidence < floor && age >= min_age && !feedback;
      }
      rows.push_back(r);
    }
  }
  // The budget comes from all edges read, not from the number of candidates.
  const auto [collected, deferred] = choose_collected(rows, gc_budget(config, rows.size()));
  report.gc_invalidated += collected;
  report.gc_deferred += deferred;
  if (dry_run) return {};
  std::vector<const Decayed*> writes;  // ascending id, as read
  for (const Decayed& r : rows) {
    // A collected row is written even when neither decay nor boost changed it, so that it is
    // closed.
    if (r.collect || r.changed) writes.push_back(&r);
  }
  return write_decayed(store, writes, DecayTable::kEdges, now);
}

// Fills updated_at index for index with the returned rows, so callers pair them by position.
Result<std::vector<Decayed>> read_facts(const store::CausalStore& store, std::vector<std::int64_t>& updated_at) {
  QV_ASSIGN(const std::vector<store::FactDecayRow> facts, store::read_fact_decay_rows(store));
  std::vector<Decayed> rows;
  rows.reserve(facts.size());
  updated_at.reserve(facts.size());
  for (const store::FactDecayRow& f : facts) {
    rows.push_back({f.id, f.confidence});
    updated_at.push_back(f.updated_at);
  }
  return rows;
}

Status decay_facts(const store::CausalStore& store, const ConsolidationConfig& config, bool dry_run, std::int64_t now,
                   SleepReport& report) {
  std::vector<std::int64_t> updated_at;
  QV_ASSIGN(std::vector<Decayed> rows, read_facts(store, updated_at));
  const std::int64_t min_age = static_cast<std::int64_t>(config.gc_min_age_hours) * 3600;
  std::vector<const Decayed*> immediate;  // decayed facts that are no candidates, in query order
  for (std::size_t i = 0; i < rows.size(); ++i) {
    Decayed& r = rows[i];
    const std::int64_t age = now - updated_at[i];
    const double days = static_cast<double>(age) / 86400.0;
    // Facts under a day old skip decay and never become candidates, so they are neither written
    // nor collected.
    if (days < 1.0) continue;
    // Facts use only their own half-life: with 2160 hours, a 90-day-old fact keeps half its
    // confidence.
    r.confidence *= std::exp2(-24.0 * days / static_cast<double>(config.half_life_facts_hours));
    r.changed = true;
    ++report.facts_decayed;
    r.candidate = r.confidence < config.gc_floor && age >= min_age;
    if (!r.candidate) immediate.push_back(&r);
  }
  // These writes do not depend on the budget choice, so they go out before it.
  if (!dry_run) QV_TRY(write_decayed(store, immediate, DecayTable::kFacts, now));

  // The budget counts every fact read, including those under a day old.
  const auto [collected, deferred] = choose_collected(rows, gc_budget(config, rows.size()));
  report.facts_gc += collected;
  report.gc_deferred += deferred;
  if (dry_run) return {};
  // The collected candidates first (lowest confidence first), then the deferred ones.
  std::vector<const Decayed*> candidates;
  for (const Decayed& r : rows) {
    if (r.candidate) candidates.push_back(&r);
  }
  // The same order as in choose_collected, so the collected candidates lead. The deferred ones are
  // written with their decayed confidence but are not closed.
  std::stable_sort(candidates.begin(), candidates.end(), [](const Decayed* a, const Decayed* b) {
    if (a->confidence != b->confidence) return a->confidence < b->confidence;
    return a->id < b->id;
  });
  return write_decayed(store, candidates, DecayTable::kFacts, now);
}

}  // namespace

Status decay_and_gc(const store::CausalStore& store, const ConsolidationConfig& config, bool dry_run,
                    std::int64_t now, const std::set<std::int64_t>& protected_ids, SleepReport& report) {
  // Edges come before facts; an edge error returns before any fact is read.
  QV_TRY(decay_edges(store, config, dry_run, now, protected_ids, report));
  return decay_facts(store, config, dry_run, now, report);
}

}  // namespace quorvane::consolidate
