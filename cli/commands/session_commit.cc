/*
 * Runs session-commit. It parses the arguments and the optional session log, then counts the edge
 * records the memory store gained since the snapshot branch head. It picks the commit message: the
 * -m text, else the fixed-form summary, or with --l0-llm a model's one-line summary when one comes
 * back. It then runs the ordinary commit and, with --push, the push on the same database; notes go
 * to stderr and the final message to stdout.
 */
#include "cli/commands/session_commit.h"

#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <utility>
#include <variant>

#include "cli/commands/session_commit_message.h"
#include "cli/lib/options.h"
#include "cli/snapshot/commit_object.h"
#include "cli/snapshot/refs.h"
#include "cli/snapshot/snapshot_dir.h"
#include "cli/snapshot/snapshot_payload.h"
#include "core/llm/chat.h"
#include "core/memory/open_memory.h"
#include "core/session/parsed_session.h"
#include "core/settings/endpoints.h"
#include "core/util/text.h"

namespace quorvane::cli {
namespace {

// A note of the command on stderr, after what it printed on stdout so far.
void note(const std::string& text) {
  // Flushing stdout first keeps earlier stdout text ahead of the note when both streams share a
  // terminal.
  std::fflush(stdout);
  std::fputs(text.c_str(), stderr);
}

// The session named on the command line, or none (with the parse warning)
// when its reader refuses it.
std::optional<session::ParsedSession> read_session(const std::string& path, const std::optional<std::string>& agent) {
  session::AgentKind kind = session::kDefaultAgentKind;
  // An unknown agent name falls back to the default kind instead of failing.
  if (agent) kind = session::parse_agent_kind(*agent).value_or(session::kDefaultAgentKind);
  std::error_code ec;
  // A failed check leaves is_dir false, so the path goes to the parser as a file.
  const bool is_dir = std::filesystem::is_directory(path, ec);
  auto parsed = session::session_parser(kind).parse({path, !is_dir});
  if (!parsed.ok()) {
    note(fmt::format("session-commit: parse warning ({}); committing with fallback message\n", parsed.error().what()));
    // The caller still commits, with zero decisions and zero events.
    return std::nullopt;
  }
  return std::move(parsed).value();
}

// The model's one-line summary: the line, none when there is nothing to ask
// or nothing usable came back, or the failed call's error.
using ModelSummary = std::variant<std::monostate, std::string, Error>;

ModelSummary model_summary(const std::string& label, const std::optional<session::ParsedSession>& session) {
  const auto config = LlmConfig::from_env();
  // No configuration in the environment, or no parsed session, means there is nothing to ask.
  if (!config || !session) return {};
  const std::string transcript = session_transcript(*session);
  if (trim(transcript).empty()) return {};
  auto reply = llm::chat_completion(*config, kSessionSummarySystemPrompt, session_summary_request(label, transcript),
                                    70, 0.2f);
  // Only a failed call becomes an Error; a reply that normalizes to nothing gives the empty result
  // below.
  if (!reply.ok()) return std::move(reply).error();
  if (auto line = normalize_summary_reply(*reply)) return std::move(*line);
  return {};
}

}  // namespace

Result<SessionCommitOptions> parse_session_commit_args(const CommandArgs& args) {
  SessionCommitOptions out;
  // Both message spellings fill one field, so the later one wins, and they share one error text;
  // each error reads as its message, a line end and the usage.
  QV_TRY(OptionReader(fmt::format("\n{}", kSessionCommitUsage))
             .value("-m", "-m requires a message", out.message)
             .value("--message", "-m requires a message", out.message)
             .value("--agent", "--agent requires a kind", out.agent)
             .value("--push", "--push requires a remote name/path", out.push_remote)
             .db(out.db)
             .flag("--l0-llm", out.use_model)
             .positional(out.session_path)
             .read(args));
  return out;
}

Status cmd_session_commit(const CommandArgs& args) {
  QV_ASSIGN(SessionCommitOptions options, parse_session_commit_args(args));
  const std::string db_path = options.db.value_or(memory::default_db_path());
  const std::string dir = snapshot::snapshot_state_dir(db_path);

  const std::string label = session_label(options.session_path);
  std::optional<session::ParsedSession> session;
  if (options.session_path) session = read_session(*options.session_path, options.agent);

  // Lessons are the edges added since the branch head (invalidated ones
  // count, since snapshots hold them).
  std::uint64_t new_lessons = 0;
  {
    // The store lives only in this block, so it is closed before cmd_commit opens the database.
    QV_ASSIGN(store::CausalStore store, memory::open_memory_engine(db_path));
    QV_ASSIGN(const snapshot::SnapshotPayload payload, snapshot::snapshot_payload_lines(store));
    QV_ASSIGN(const std::optional<std::string> head, snapshot::read_head(dir));
    new_lessons = payload.counts.edges;
    if (head) {
      // A head commit that fails to load leaves every edge of the store counted as new.
      auto commit = snapshot::load_local_commit(dir, *head);
      if (commit.ok()) {
        const std::uint64_t before = count_edge_lines(commit->payload_text());
        // Example: 5 edge lines at the head and 8 now give 3; a store that dropped to 4 gives 0
        // instead of wrapping.
        new_lessons = before < payload.counts.edges ? payload.counts.edges - before : 0;
      }
    } else if (payload.lines.empty()) {
      std::fputs(
          "session-commit: nothing to commit (store is empty \xE2\x80\x94 the first lesson will create the first "
          "snapshot)\n",
          stdout);
      std::fflush(stdout);
      return {};
    }
  }

  const std::size_t decisions = session ? session->tool_calls.size() : 0;
  const std::size_t events = session ? session->completions.size() : 0;
  std::string message;
  if (options.message) {
    message = *options.message;
  } else {
    message = session_commit_summary(label, new_lessons, decisions, events);
    if (options.use_model) {
      ModelSummary summary = model_summary(label, session);
      if (auto* line = std::get_if<std::string>(&summary)) {
        note("session-commit: L0 via LLM\n");
        message = std::move(*line);
      } else if (auto* error = std::get_if<Error>(&summary)) {
        note(fmt::format("session-commit: LLM L0 failed ({}); heuristic message\n", error->chain()));
      } else {
        // Also reached for an empty transcript, or a reply that normalized to nothing.
        note(
            "session-commit: --l0-llm requested but no LLM config / no parseable session \xE2\x80\x94 heuristic "
            "message\n");
      }
    }
  }
  // Only an explicit empty -m gets here; the fixed-form summary and a model line are never empty.
  if (message.empty()) return Error("empty commit message");

  // The database path goes on as it stands (bytes unchanged), so that the
  // commit and the push work on this very database.
  QV_TRY(cmd_commit({"-m", message, "--db", db_path}));
  // The push runs only after a successful commit, and the closing line prints only after both.
  if (options.push_remote) QV_TRY(cmd_push({*options.push_remote, "--db", db_path}));
  std::fputs(fmt::format("session-commit: {}\n", message).c_str(), stdout);
  std::fflush(stdout);
  return {};
}

}  // namespace quorvane::cli
