/*
 * Runs distill's --mode paths. distill_recurrence_mode scans the options, requires an LLM
 * configuration and opens the database from --db or the default path, then hands off to batch_mode
 * or recurrence_mode. Recurrence mode logs each session file's turns into the store and distills a
 * session only when distill_on_recurrence finds it similar enough to an earlier one; the rest stay
 * pending. Batch mode pages through all pending sessions in the store, distilling recurring ones
 * and, at once, any without an embedding. distill_session_id ties a stored session to its file's
 * path and content, so rerunning on an unchanged, already distilled file skips it.
 */
#include "cli/commands/distill_modes.h"

#include <fmt/format.h>

#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "cli/commands/command_support.h"
#include "cli/commands/distill_items.h"
#include "cli/commands/session_file.h"
#include "cli/lib/options.h"
#include "core/distill/memory_extractor_request.h"
#include "core/distill/recurrence.h"
#include "core/distill/store_items.h"
#include "core/embed/embedder.h"
#include "core/memory/open_memory.h"
#include "core/store/pending_sessions.h"
#include "core/store/index/simhash.h"
#include "core/util/clock.h"
#include "core/util/date.h"
#include "core/util/parse_number.h"

namespace quorvane::cli {
namespace {

constexpr std::string_view kUsage =
    "Usage: quorvane distill --mode recurrence <session.json|session-dir> [--db PATH] [--threshold F]";
// Similarity threshold passed to distill_on_recurrence when --threshold is absent.
constexpr float kDefaultThreshold = 0.6f;
// Pending sessions fetched per page; a shorter page ends the drain.
constexpr std::int64_t kBatchPage = 100;

struct ModeOptions {
  std::string mode;
  std::optional<std::string> db;
  float threshold = kDefaultThreshold;
  std::vector<std::string> positional;
};

// An absent --mode leaves mode empty and is rejected too; a --threshold value goes through
// parse_threshold, so its parse error ends the scan.
Result<ModeOptions> scan_options(const CommandArgs& args) {
  ModeOptions o;
  QV_TRY(OptionReader()
             .value("--mode", "missing value for --mode", o.mode)
             .value("--db", "missing value for --db", o.db)
             .value("--threshold", "missing value for --threshold",
                    [&](const std::string& v) -> Status {
                      QV_ASSIGN(o.threshold, parse_threshold(v));
                      return {};
                    })
             .positionals(o.positional)
             .read(args));
  if (o.mode != "recurrence" && o.mode != "batch") {
    return Error(fmt::format("--mode must be recurrence|batch (eager is the default mode), got: {}", o.mode));
  }
  return o;
}

void warn(const std::string& text) {
  std::fflush(stdout);
  std::fputs(text.c_str(), stderr);
}

// Today's date in local time, as YYYY-MM-DD; batch mode passes it to load_session_date as the
// fallback date.
std::string local_today() {
  const std::time_t now = static_cast<std::time_t>(unix_now());
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

std::vector<distill::ConversationTurn> as_turns(std::vector<std::pair<std::string, std::string>> rows) {
  std::vector<distill::ConversationTurn> turns;
  turns.reserve(rows.size());
  for (auto& [speaker, text] : rows) turns.push_back({std::move(speaker), std::move(text)});
  return turns;
}

Status batch_mode(const store::CausalStore& store, const LlmConfig& config, float threshold) {
  const std::string today = local_today();
  std::vector<distill::RecurrenceOutcome> distilled;
  std::vector<std::int64_t> eager, pending;
  // Every pending session is examined, a page at a time, so sessions that
  // never recur cannot hold newer ones back.
  std::optional<store::PendingSession> after;
  for (;;) {
    QV_ASSIGN(auto page, store::pending_sessions_page(store, kBatchPage, after));
    for (const store::PendingSession& session : page) {
      const std::int64_t id = session.session_id;
      QV_ASSIGN(auto vector, store::first_turn_embedding(store, id));
      const std::string date = distill::load_session_date(store, id, today);
      // A session with a first-turn embedding gets the recurrence check; one without is extracted,
      // stored and marked distilled at once.
      if (vector) {
        QV_ASSIGN(auto outcome, distill::distill_on_recurrence(store, config, date, id,
                                                                std::span<const float>(*vector), threshold));
        if (outcome.distilled) {
          distilled.push_back(std::move(outcome));
        } else {
          pending.push_back(id);
        }
      } else {
        QV_ASSIGN(auto rows, store.session_transcript(id));
        const auto turns = as_turns(std::move(rows));
        QV_ASSIGN(auto items, distill::extract_memories_cli(config, date, turns));
        // Any failing step returns at once, so the drain stops without printing its summary.
        QV_TRY(distill::store_distilled_items(store, items));
        QV_TRY(store.mark_session_distilled(id));
        eager.push_back(id);
      }
    }
    // Each page starts after the last session of the previous one. E.g. pages of 100, 100 and 50
    // end after the third, while two full pages of 100 need a third, empty fetch to end.
    if (page.size() < static_cast<std::size_t>(kBatchPage)) break;
    after = page.back();
  }
  fmt::print("\n=== Distill batch drain (recurrence) ===\n\n");
  fmt::print("distilled (topic recurred):   {}\n", distilled.size());
  for (const auto& o : distilled) {
    fmt::print("  session {} ↔ matched #{} (sim {:.2f}) → {} item(s)\n", o.session_id, o.matched_session.value_or(0),
               o.similarity.value_or(0.0f), o.items.size());
  }
  fmt::print("eager fallback (no embedding): {}\n", eager.size());
  fmt::print("still pending (no recurrence): {}\n", pending.size());
  return ok_status();
}

std::int64_t session_event_time(std::string_view date) {
  // Seconds from the day count parse_ymd_days gives, e.g. 20000 days → 1728000000; an unparseable
  // date falls back to the current time.
  if (auto days = parse_ymd_days(date)) return *days * 86400;
  return unix_now();
}

Status recurrence_mode(const store::CausalStore& store, const LlmConfig& config, const ModeOptions& o) {
  if (o.positional.empty()) return Error(std::string(kUsage));
  const std::string& root = o.positional.front();
  QV_ASSIGN(auto files, list_session_files(root));
  if (files.empty()) return Error(fmt::format("No .json session files found at {}", root));

  std::optional<embed::Embedder> embedder;
  if (auto ec = EmbedConfig::from_env()) {
    embedder.emplace(*ec);
  } else {
    warn("⚠️ --mode recurrence needs an embedder for the semantic recurrence check.\n"
         "   Set QUORVANE_EMBED_API, or build with --features local-embed.\n"
         "   Falling back to EAGER distill (every session distilled).\n");
  }

  std::uint64_t sessions_distilled = 0, sessions_pending = 0;
  for (const auto& file : files) {
    const std::string shown = display_path(file);
    auto session = parse_session_json_file(file.string());
    if (!session.ok()) {
      warn(fmt::format("⚠️ {}: {}\n", shown, session.error().what()));
      continue;
    }
    // Without an embedder each session is extracted and recorded at once, its turns are not
    // logged, and an extraction failure ends the whole command.
    if (!embedder) {
      QV_ASSIGN(auto items, distill::extract_memories_cli(config, session->date, session->turns));
      distill_session_items(store, items, nullptr);
      ++sessions_distilled;
      fmt::print("{}: {} item(s) (eager fallback — no embedder)\n", shown, items.size());
      continue;
    }
    // The id depends on path and content, so an edited file, or the same file at another path,
    // counts as a new session.
    const std::int64_t id = distill_session_id(file, session->content_hash);
    QV_ASSIGN(bool done, store::session_was_distilled(store, id));
    if (done) {
      // Distilling it again would only match it with itself.
      fmt::print("{}: already distilled (session #{}) — skipped\n", shown, id);
      continue;
    }
    std::string joined;
    // All turn texts joined by newlines make up the single text embedded for the session.
    for (std::size_t i = 0; i < session->turns.size(); ++i) {
      if (i > 0) joined += '\n';
      joined += session->turns[i].text;
    }
    std::optional<std::vector<float>> vector;
    if (auto v = embedder->embed(joined); v.ok()) {
      vector = std::move(v).value();
    } else {
      warn(fmt::format("⚠️ embed failed for {}: {}\n", shown, v.error().what()));
    }
    const std::int64_t event_time = session_event_time(session->date);
    // Every turn is logged before the recurrence check, with ids like "12345:0", the session's
    // shared event time, and the vector on turn 0 only; an insert failure ends the command.
    for (std::size_t i = 0; i < session->turns.size(); ++i) {
      store::SessionLogTurn turn;
      turn.id = fmt::format("{}:{}", id, i);
      turn.session_id = id;
      turn.turn_index = static_cast<std::int64_t>(i);
      turn.speaker = session->turns[i].speaker;
      turn.text = session->turns[i].text;
      turn.event_time = event_time;
      if (i == 0) turn.embedding = vector;
      QV_TRY(store.insert_session_turn(turn));
    }
    std::optional<std::span<const float>> first;
    if (vector) first = std::span<const float>(*vector);
    QV_ASSIGN(auto outcome, distill::distill_on_recurrence(store, config, session->date, id, first, o.threshold));
    if (outcome.distilled) {
      // The recurrence step stored the items already: record each once, and
      // only refresh, retire and embed the facts here.
      const DistillCounts c = distill_session_items(store, outcome.items, &*embedder, true);
      ++sessions_distilled;
      fmt::print("{}: DISTILLED (recurred with session #{}, sim {:.2f}) → {} item(s) ({} facts, {} episodes, {} "
                 "retired)\n",
                 shown, outcome.matched_session.value_or(0), outcome.similarity.value_or(0.0f), outcome.items.size(),
                 c.facts, c.episodes, c.retired);
    } else {
      ++sessions_pending;
      fmt::print("{}: PENDING (no recurrence) — stays in session_logs for `distill --mode batch`\n", shown);
    }
  }
  fmt::print("\n=== Distill complete (recurrence mode) ===\n");
  fmt::print("Sessions distilled: {}/{}   pending: {}\n", sessions_distilled, files.size(), sessions_pending);
  return ok_status();
}

}  // namespace

std::int64_t distill_session_id(const std::filesystem::path& file, std::uint64_t content_hash) {
  std::error_code ec;
  // weakly_canonical works for paths that do not fully exist; if it fails, the absolute path is
  // used instead.
  std::filesystem::path canonical = std::filesystem::weakly_canonical(file, ec);
  if (ec) canonical = std::filesystem::absolute(file, ec);
  std::uint64_t h = store::fnv1a64(canonical.native());
  char bytes[8];
  // The content hash is fed low byte first, so the id does not depend on the machine's byte order;
  // FNV-1a continues from the path's hash.
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>((content_hash >> (8 * i)) & 0xff);
  h = store::fnv1a64(std::string_view(bytes, 8), h);
  // Shifting out one bit keeps the id non-negative as int64.
  return static_cast<std::int64_t>(h >> 1);
}

Result<float> parse_threshold(std::string_view text) {
  // Empty text gets its own message; anything parse_decimal_float rejects gets "invalid float
  // literal".
  if (text.empty()) return Error("cannot parse float from empty string");
  const std::optional<float> v = parse_decimal_float(text);
  if (!v) return Error("invalid float literal");
  return *v;
}

Status distill_recurrence_mode(const CommandArgs& args) {
  QV_ASSIGN(ModeOptions o, scan_options(args));
  const auto config = LlmConfig::from_env_or_default_provider();
  // Batch mode needs the LLM configuration too, so it is checked before the mode is chosen.
  if (!config) exit_process(1, "No LLM configured. Set QUORVANE_LLM_API + QUORVANE_LLM_KEY (or DEEPSEEK_API_KEY)\n");
  const std::string path = o.db ? *o.db : memory::default_db_path();
  QV_ASSIGN(store::CausalStore store, memory::open_db_creating_parent(path));
  if (o.mode == "batch") return batch_mode(store, *config, o.threshold);
  return recurrence_mode(store, *config, o);
}

}  // namespace quorvane::cli
