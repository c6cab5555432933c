// The text of the sleep report and its drift tail.
#include <fmt/format.h>

#include <cmath>
#include <cstdio>

#include "cli/commands/drift.h"
#include "cli/commands/sleep.h"
#include "cli/lib/print.h"
#include "core/drift/drift_report.h"
#include "core/memory/open_memory.h"
#include "core/util/text.h"

namespace quorvane::cli {

// Builds the whole report as one string with no I/O, so it can be compared verbatim; the `line`
// helper ends every piece with a newline, and `line("")` gives the blank line between the numbered
// stages.
std::string sleep_report_text(const consolidate::SleepReport& r, const std::string& db_path,
                              const std::optional<std::string>& copy_path) {
  std::string out;
  auto line = [&out](std::string_view text) {
    out += text;
    out += '\n';
  };
  line(fmt::format("=== Sleep Consolidation Report{} ===", r.dry_run ? " (DRY RUN)" : ""));
  line(fmt::format("DB: {} (recent diversity {:.2f})", db_path, r.diversity));
  // Printed only when a copy path is passed, which is how a consolidated copy gets named above the
  // stages.
  if (copy_path) line(fmt::format("Consolidated store (original untouched): {}", *copy_path));
  line("");

  // Caps the listing at ten items, in the order `r.replay` already holds. With 25 items the header
  // reads "top 10" and ten entries follow; with none it reads "top 0" and the placeholder line
  // below appears.
  const std::size_t shown = std::min<std::size_t>(r.replay.size(), 10);
  line(fmt::format("① Reactivation (replay priority, top {}):", shown));
  for (std::size_t i = 0; i < shown; ++i) {
    const consolidate::ReplayItem& item = r.replay[i];
    line(fmt::format("  {}. [edge {}] score {:.2f} — {}", i + 1, item.edge_id, item.priority,
                     first_chars(item.decision_text, 60)));
    line(fmt::format("     ({})", fmt::join(item.reasons, ", ")));
  }
  if (r.replay.empty()) line("  (no valid edges)");
  line(fmt::format("  → {} edge(s) replay-protected & marked (half decay, lenient GC)", r.replay_protected));

  line("");
  line(fmt::format("①.7 C7 supersession (LLM judge): {} lesson(s) retired", r.supersessions));

  line("");
  line("② Generalization:");
  line(fmt::format("  redundant edges merged: {}", r.merged));
  line(fmt::format("  patterns mined: similar_to={} repeated={} contradicts={} refines={}", r.mining.similar_to,
                   r.mining.repeated, r.mining.contradicts, r.mining.refines));
  line(fmt::format("  pruned: trivial/self={} too-short={} capped={}", r.mining.skipped_self, r.mining.skipped_short,
                   r.mining.capped));

  line("");
  line("③ Downscaling:");
  line(fmt::format("  decayed:        {}", r.decayed));
  line(fmt::format("  access-boosted: {}", r.access_boosted));
  line(fmt::format("  GC invalidated: {}", r.gc_invalidated));
  // The deferred count appears only when it is nonzero, so a normal run keeps the four-line stage.
  if (r.gc_deferred != 0) {
    line(fmt::format("  GC deferred (bounded-forgetting budget, retry next cycle): {}", r.gc_deferred));
  }
  line(fmt::format("  facts decayed:  {} (GC'd: {})", r.facts_decayed, r.facts_gc));

  line("");
  line("④ REM integration:");
  line(fmt::format("  cross-domain transfers: {}", r.transfers));
  line(fmt::format("⑤ Q-value reinforcement (Bellman): {} chunk(s) updated", r.q_updates));

  line("");
  line("⑤.1 Bias audit (statistical self-consistency):");
  // The check mark appears only when there are no skews, no repeats and no drift. Otherwise each
  // finding gets its own warning line and the flagged-edge count closes the section, so that count
  // never appears after a clean audit.
  if (r.skews.empty() && r.repeats.empty() && !r.drift) {
    line("  ✅ no suspicious patterns detected");
  } else {
    for (const store::PolaritySkewRow& s : r.skews) {
      // Recovers the dominant count from the share. For example, counted 5 and share 0.9 give 4.5,
      // which prints as "5/5" with the share shown as 90%.
      const double dominant = std::round(static_cast<double>(s.counted) * s.share);  // halves away from zero
      line(fmt::format("  ⚠️ polarity skew [{}]: {:.0f}/{} outcomes {} ({:.0f}%) — tag may be one-sided", s.task_tag,
                       dominant, s.counted, s.positive_dominant ? "positive" : "negative", s.share * 100.0));
    }
    for (const store::UniformRepeatRow& rep : r.repeats) {
      // The decision is cut to 40 characters and is always followed by an ellipsis, even when it
      // is shorter, as "x…" shows.
      line(fmt::format("  ⚠️ zero-variance repeat: \"{}…\" ×{} (always {}) — self-reinforcement suspect",
                       first_chars(rep.decision, 40), rep.count,
                       rep.polarity == store::Polarity::kPositive ? "success" : "failure"));
    }
    if (r.drift) {
      line(fmt::format("  ⚠️ confidence drift: recent {} edges mean {:.2f} vs historical {:.2f} (Δ {:+.2f})",
                       r.drift->window, r.drift->recent_mean, r.drift->history_mean, r.drift->delta));
    }
    line(fmt::format("  → {} edge(s) flagged for human review (bias_flag; see `status`)", r.flagged));
  }

  if (r.dry_run) {
    line("");
    line("(dry run — no changes were written)");
  }
  return out;
}

// Keeps the drift report from its "② Trend drift" heading on. Searching with the leading newline
// matches the heading only at the start of a line, and text without that heading comes back whole.
std::string drift_tail(std::string_view drift_text) {
  const std::size_t at = drift_text.find("\n② Trend drift");
  if (at == std::string_view::npos) return std::string(drift_text);
  std::string_view tail = drift_text.substr(at);
  // Drops the newline the match began with, plus any further blank characters, so the result
  // starts exactly at the heading.
  while (!tail.empty() && (tail.front() == '\n' || tail.front() == ' ' || tail.front() == '\t' || tail.front() == '\r')) {
    tail.remove_prefix(1);
  }
  return std::string(tail);
}

// Reads the drift report from the store that was consolidated: the copy when one is named,
// otherwise the database. If that store cannot be opened, the report is printed without its tail
// rather than failing.
void print_sleep_report(const consolidate::SleepReport& report, const std::string& db_path,
                        const std::optional<std::string>& copy_path) {
  std::string text = sleep_report_text(report, db_path, copy_path);
  auto store = memory::open_store_for_report(copy_path ? *copy_path : db_path);
  if (store.ok()) {
    const drift::DriftReport drift = drift::build_drift_report(*store, drift::DriftConfig{});
    // The leading newline follows the report's own final newline, which leaves one blank line
    // before the tail heading.
    text += "\n⑥ Drift tail (§3.3, read-only; full report: `quorvane drift`):\n";
    text += drift_tail(print_drift_report(drift));
    text += "\n";
  }
  print_stdout(text);
}

}  // namespace quorvane::cli
