/*
 * Serialises a DriftReport into indented JSON. ordered_json keeps keys in the order they are set.
 * A missing bias section and missing optional numbers become null. Each list in the report becomes
 * an array of objects, except propagation followers, which are written as [edge_id, decision_text,
 * outcome_text] arrays.
 */
#include "core/drift/drift_json.h"

#include <nlohmann/json.hpp>

namespace quorvane::drift {
namespace {

using Json = nlohmann::ordered_json;

// Maps an absent value to JSON null, for example a bucket's pos_ratio.
Json optional_double(const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); }

}  // namespace

std::string drift_report_json(const DriftReport& r) {
  Json out = Json::object();
  out["generated_at"] = r.generated_at;
  out["window_days"] = r.window_days;
  out["edges_total"] = r.edges_total;
  out["edges_valid"] = r.edges_valid;
  if (r.bias) {
    Json bias = Json::object();
    Json skew = Json::array();
    for (const PolaritySkewFinding& f : r.bias->polarity_skew) {
      skew.push_back({{"task_tag", f.task_tag},
                      {"polarized", f.polarized},
                      {"dominant_ratio", f.dominant_ratio},
                      {"dominant_positive", f.dominant_positive}});
    }
    Json low = Json::array();
    for (const LowVarianceFinding& f : r.bias->low_variance) {
      low.push_back({{"decision_text", f.decision_text}, {"repetitions", f.repetitions}, {"polarity", f.polarity}});
    }
    bias["polarity_skew"] = std::move(skew);
    bias["low_variance"] = std::move(low);
    bias["confidence_drift"] = r.bias->confidence_drift ? Json(*r.bias->confidence_drift) : Json(nullptr);
    out["bias"] = std::move(bias);
  } else {
    // The key is still written as null, so consumers always find "bias".
    out["bias"] = nullptr;
  }
  Json trends = Json::array();
  for (const TrendSeries& s : r.trends) {
    Json buckets = Json::array();
    for (const TrendBucket& b : s.buckets) {
      buckets.push_back({{"from", b.from},
                         {"edges", b.edges},
                         {"pos_ratio", optional_double(b.pos_ratio)},
                         {"avg_confidence", b.avg_confidence}});
    }
    trends.push_back({{"task_tag", s.task_tag}, {"buckets", std::move(buckets)}});
  }
  out["trends"] = std::move(trends);
  Json alerts = Json::array();
  for (const TrendAlert& a : r.trend_alerts) {
    alerts.push_back({{"task_tag", a.task_tag}, {"kind", a.kind}, {"detail", a.detail}, {"magnitude", a.magnitude}});
  }
  out["trend_alerts"] = std::move(alerts);
  Json propagation = Json::array();
  for (const PropagationEntry& e : r.propagation) {
    Json followers = Json::array();
    // Positional triples, not objects, so a reader must rely on the element order.
    for (const Follower& f : e.followers) followers.push_back(Json::array({f.edge_id, f.decision_text, f.outcome_text}));
    propagation.push_back({{"edge_id", e.edge_id},
                           {"decision_text", e.decision_text},
                           {"outcome_text", e.outcome_text},
                           {"invalidated_at", e.invalidated_at},
                           {"followers", std::move(followers)}});
  }
  out["propagation"] = std::move(propagation);
  Json reinforcement = Json::array();
  for (const ReinforcementFinding& f : r.self_reinforcement) {
    reinforcement.push_back({{"kind", f.kind}, {"detail", f.detail}});
  }
  out["self_reinforcement"] = std::move(reinforcement);
  // section_errors is assigned directly and relies on nlohmann's conversion of its type.
  out["section_errors"] = r.section_errors;
  // Replacement keeps a text that is not valid UTF-8 from failing the dump.
  return out.dump(2, ' ', false, Json::error_handler_t::replace);
}

}  // namespace quorvane::drift
