// The `distill` command in its default (eager) mode: every conversation of a
// session file, or of a directory of them, sent to the Memory Extractor and
// its items recorded at once. With `--mode` the recurrence and batch modes
// take over (distill_modes.cc).
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "cli/commands/command_support.h"
#include "cli/commands/commands.h"
#include "cli/commands/distill_items.h"
#include "cli/commands/distill_modes.h"
#include "cli/commands/session_file.h"
#include "core/distill/memory_extractor_request.h"
#include "core/memory/open_memory.h"
#include "core/util/utf8.h"

namespace quorvane::cli {
namespace {

// Printed, with exit code 1, when no session path is given.
constexpr std::string_view kUsage =
    "Usage: quorvane distill <session.json|session-dir> [--dry-run]\n"
    "  Session file: {\"date\": \"YYYY-MM-DD\", \"turns\": [[speaker, message], ...]}\n"
    "\n"
    "Required env:\n"
    "  QUORVANE_LLM_API   (e.g. https://llm.example.com/v1)\n"
    "  QUORVANE_LLM_KEY   (or DEEPSEEK_API_KEY)\n";

}  // namespace

std::string display_path(const std::filesystem::path& p) { return lossy_utf8(p.native()); }

// A path that is not a directory, including a missing one or one whose check fails, comes back as
// a one-element list so the parser reports its error. For a directory, only its direct entries
// ending in .json are kept. They are joined onto the given path rather than the iterator's, and
// sorted so files are processed in a stable order.
Result<std::vector<std::filesystem::path>> list_session_files(const std::string& path) {
  std::error_code ec;
  const bool is_dir = std::filesystem::is_directory(path, ec);
  if (ec || !is_dir) return std::vector<std::filesystem::path>{path};
  std::vector<std::filesystem::path> files;
  std::filesystem::directory_iterator it(path, ec);
  if (ec) return Error(ec.message(), ec.value());
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return Error(ec.message(), ec.value());
    const std::filesystem::path entry = std::filesystem::path(path) / it->path().filename();
    if (entry.filename().extension() == ".json") files.push_back(entry);
  }
  // An increment error can end the loop before the check at its top runs, so it is checked again
  // here.
  if (ec) return Error(ec.message(), ec.value());
  std::sort(files.begin(), files.end());
  return files;
}

Status cmd_distill(const CommandArgs& args) {
  // A "--mode" anywhere hands the whole argument list to the recurrence and batch modes.
  if (std::find(args.begin(), args.end(), "--mode") != args.end()) return distill_recurrence_mode(args);
  const bool dry_run = std::find(args.begin(), args.end(), "--dry-run") != args.end();
  std::vector<std::string> unknown, positional;
  for (const std::string& w : args) {
    // Only words of two or more characters starting with "--" are flags; "-" and "-x" count as
    // positionals. E.g. "a b --x" exits with code 2 and "Unrecognized argument(s): --x, b".
    if (w.size() >= 2 && w.starts_with("--")) {
      if (w != "--dry-run") unknown.push_back(w);
    } else {
      positional.push_back(w);
    }
  }
  if (!unknown.empty() || positional.size() > 1) {
    std::vector<std::string> named = unknown;
    if (positional.size() > 1) named.insert(named.end(), positional.begin() + 1, positional.end());
    exit_process(2, fmt::format("Unrecognized argument(s): {}\n", fmt::join(named, ", ")));
  }
  if (positional.empty()) exit_process(1, kUsage);
  // The LLM configuration is read only after the arguments pass.
  const auto config = LlmConfig::from_env_or_default_provider();
  if (!config) exit_process(1, "No LLM configured. Set QUORVANE_LLM_API + QUORVANE_LLM_KEY (or DEEPSEEK_API_KEY)\n");

  const std::string& root = positional.front();
  QV_ASSIGN(auto files, list_session_files(root));
  // Only an empty directory listing can get here, since a non-directory path always gives one
  // entry.
  if (files.empty()) exit_process(1, fmt::format("No .json session files found at {}\n", root));

  // The default database is opened even with --dry-run, though nothing is written to it then.
  QV_ASSIGN(store::CausalStore store, memory::open_db_creating_parent(memory::default_db_path()));
  std::optional<embed::Embedder> embedder;
  if (auto ec = EmbedConfig::from_env()) embedder.emplace(*ec);

  std::uint64_t sessions = 0;
  DistillCounts total;
  for (const auto& file : files) {
    const std::string shown = display_path(file);
    auto session = parse_session_json_file(file.string());
    // A bad file, a failed extraction or an empty result skips that file only; stdout is flushed
    // first so the warning lands after earlier output.
    if (!session.ok()) {
      std::fflush(stdout);
      std::fputs(fmt::format("⚠️ {}: {}\n", shown, session.error().what()).c_str(), stderr);
      continue;
    }
    auto items = distill::extract_memories_cli(*config, session->date, session->turns);
    if (!items.ok()) {
      std::fflush(stdout);
      std::fputs(fmt::format("⚠️ distill failed for {}: {}\n", shown, items.error().what()).c_str(), stderr);
      continue;
    }
    if (items->empty()) {
      fmt::print("{}: nothing worth remembering\n", shown);
      continue;
    }
    // sessions counts files that produced items, dry run or not, so the summary reads like 2/5;
    // the totals stay zero on a dry run.
    ++sessions;
    fmt::print("{}: {} item(s){}\n", shown, items->size(), dry_run ? " (dry run)" : "");
    for (const auto& item : *items) fmt::print("  [{}] {}\n", store::memory_kind_name(item.kind), item.text);
    if (dry_run) continue;
    const DistillCounts c = distill_session_items(store, *items, embedder ? &*embedder : nullptr);
    total.facts += c.facts;
    total.episodes += c.episodes;
    total.retired += c.retired;
  }
  fmt::print("\n=== Distill complete ===\n");
  fmt::print("Sessions: {}/{} distilled\n", sessions, files.size());
  fmt::print("Facts recorded: {} (outdated retired: {})\n", total.facts, total.retired);
  fmt::print("Episodes recorded: {}\n", total.episodes);
  return ok_status();
}

}  // namespace quorvane::cli
