/*
 * Reads the `drift` command line into DriftOptions, builds the drift report from a store opened
 * for reporting, and prints it as JSON or as sectioned text. parse_drift_options registers each
 * option with an OptionReader, whose handlers write straight into the options object, and only
 * then runs the reader over the arguments. print_drift_report appends one line at a time to a
 * string, always emitting the four sections in order and an error section only when some section
 * failed.
 */
#include "cli/commands/drift.h"

#include <fmt/format.h>

#include <cstdio>
#include <optional>

#include "cli/commands/unsigned_arg.h"
#include "cli/lib/options.h"
#include "cli/lib/print.h"
#include "core/drift/drift_json.h"
#include "core/memory/open_memory.h"
#include "core/util/parse_number.h"
#include "core/util/text.h"

namespace quorvane::cli {
namespace {

// A decimal unsigned 32-bit integer with an optional leading "+".
std::optional<std::uint32_t> parse_u32(std::string_view text) {
  // The cap is UINT32_MAX, so 4294967296 or any non-decimal text fails here and is reported as
  // "requires an integer", while in-range values above kMaxWindowDays get their own message from
  // the caller.
  const auto value = parse_unsigned_arg(text, UINT32_MAX);
  return value.ok() ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(*value)) : std::nullopt;
}

std::string usage_error(std::string_view message) { return fmt::format("{}\n{}", message, kDriftUsage); }

std::string bucket_text(const drift::TrendBucket& b) {
  // An absent ratio prints as a dash; otherwise it is rounded to whole percent, so 2/3 prints as
  // 67%+.
  const std::string share = b.pos_ratio ? fmt::format("{:.0f}%+", *b.pos_ratio * 100.0) : std::string("—");
  // Example: 12 edges, ratio 2/3 and confidence 0.71 give 12e/67%+/c0.71.
  return fmt::format("{}e/{}/c{:.2f}", b.edges, share, b.avg_confidence);
}

}  // namespace

Result<DriftOptions> parse_drift_options(const CommandArgs& args) {
  DriftOptions options;
  std::optional<std::string> db;
  // A missing value and a value that is no number are the same error.
  OptionReader reader(fmt::format("\n{}", kDriftUsage));
  reader.db(db).flag("--json", options.json);
  reader.value("--days", "--days requires an integer", [&](const std::string& v) -> Status {
    const auto days = parse_u32(v);
    if (!days) return Error(usage_error("--days requires an integer"));
    if (*days > drift::kMaxWindowDays) {
      return Error(usage_error(fmt::format("--days must be at most {}", drift::kMaxWindowDays)));
    }
    options.config.window_days = *days;
    return {};
  });
  // Each float option maps to the config field it sets, so one loop registers all four with the
  // same parse and message rule.
  const std::pair<std::string_view, double*> thresholds[] = {
      {"--polarity-shift", &options.config.polarity_shift},
      {"--confidence-shift", &options.config.confidence_shift},
      {"--volume-ratio", &options.config.volume_ratio},
      {"--feedback-share", &options.config.feedback_share},
  };
  for (const auto& [name, field] : thresholds) {
    const std::string missing = fmt::format("{} requires a float", name);
    // The handler runs later, inside reader.read, so the message is captured by copy because the
    // loop's string is gone by then; the field pointer stays valid because options outlives the
    // read.
    reader.value(name, missing, [missing, field](const std::string& v) -> Status {
      const auto value = parse_decimal_double(v, OutOfRange::kRefuse);
      if (!value) return Error(usage_error(missing));
      *field = *value;
      return {};
    });
  }
  QV_TRY(reader.read(args));
  options.db_path = db ? *db : memory::default_db_path();
  return options;
}

std::string print_drift_report(const drift::DriftReport& r) {
  std::string out;
  auto line = [&out](std::string_view text) {
    out += text;
    out += '\n';
  };
  line("=== Drift Report (hardening §3.3) ===");
  line(fmt::format("window: last {} day(s); edges: {} total / {} valid", r.window_days, r.edges_total,
                   r.edges_valid));

  line("");
  line("① Bias audit snapshot (read-only, no flags stamped):");
  if (!r.bias) {
    line("  (unavailable — see section errors)");
  } else if (r.bias->polarity_skew.empty() && r.bias->low_variance.empty() && !r.bias->confidence_drift) {
    line("  ✅ no suspicious patterns detected");
  } else {
    for (const auto& s : r.bias->polarity_skew) {
      line(fmt::format("  ⚠️ polarity skew [{}]: {:.0f}% {} over {} polarized edge(s)", s.task_tag,
                       s.dominant_ratio * 100.0, s.dominant_positive ? "positive" : "negative", s.polarized));
    }
    for (const auto& l : r.bias->low_variance) {
      line(fmt::format("  ⚠️ low variance: \"{}\" repeated {}× with unchanging outcome", l.decision_text,
                       l.repetitions));
    }
    if (r.bias->confidence_drift) line(fmt::format("  ⚠️ confidence drift: {}", *r.bias->confidence_drift));
  }

  line("");
  line("② Trend drift (week-over-week per task_tag):");
  for (const auto& a : r.trend_alerts) {
    line(fmt::format("  ⚠️ [{}] {}: {} (magnitude {:+.2f})", a.task_tag, a.kind, a.detail, a.magnitude));
  }
  // The all-clear line appears only when there are no alerts, but the per-tag bucket lines follow
  // in either case.
  if (r.trend_alerts.empty()) line("  ✅ no week-over-week shift beyond threshold");
  for (const auto& t : r.trends) {
    std::string buckets;
    for (const auto& b : t.buckets) {
      if (!buckets.empty()) buckets += " → ";
      buckets += bucket_text(b);
    }
    line(fmt::format("  [{}] {}", t.task_tag, buckets));
  }

  line("");
  line("③ Error propagation (invalidated memory → still-valid influenced decisions):");
  for (const auto& p : r.propagation) {
    line(fmt::format("  ⚠️ #{} \"{}\" → \"{}\" invalidated, yet {} valid follower(s) cite it:", p.edge_id,
                     first_chars(p.decision_text, 60), first_chars(p.outcome_text, 60), p.followers.size()));
    // At most five followers are listed per edge, while the header line above still states the
    // full follower count.
    for (std::size_t i = 0; i < p.followers.size() && i < 5; ++i) {
      const auto& f = p.followers[i];
      line(fmt::format("     #{} \"{}\" → \"{}\" — consider reviewing", f.edge_id, first_chars(f.decision_text, 60),
                       first_chars(f.outcome_text, 60)));
    }
  }
  if (r.propagation.empty()) line("  ✅ no invalidated edge has live followers");

  line("");
  line("④ Self-reinforcement signals:");
  for (const auto& s : r.self_reinforcement) line(fmt::format("  ⚠️ [{}] {}", s.kind, s.detail));
  if (r.self_reinforcement.empty()) line("  ✅ no self-reinforcement signal");

  if (!r.section_errors.empty()) {
    line("");
    line("section errors (best-effort):");
    for (const auto& e : r.section_errors) line(fmt::format("  ❗ {}", e));
  }
  return out;
}

Status cmd_drift(const CommandArgs& args) {
  QV_ASSIGN(DriftOptions options, parse_drift_options(args));
  QV_ASSIGN(store::CausalStore store, memory::open_store_for_report(options.db_path));
  const drift::DriftReport report = drift::build_drift_report(store, options.config);
  // The text form already ends every line with a newline; the JSON form gets one added so both
  // outputs end the same way.
  const std::string text = options.json ? drift::drift_report_json(report) + "\n" : print_drift_report(report);
  print_stdout(text);
  return {};
}

}  // namespace quorvane::cli
