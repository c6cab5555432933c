/*
 * Helpers shared by commands: ending the process after flushing, a wrapper that maps
 * parse_unsigned_arg's result to an optional, a lenient word scanner for --agent and a session
 * path, and the reader that hands that path to the agent kind's session parser.
 */
#include "cli/commands/command_support.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

#include "cli/commands/unsigned_arg.h"
#include "core/util/quote.h"

namespace quorvane::cli {

void exit_process(int status, std::string_view stderr_text) {
  // stdout is flushed first so buffered report text comes before the stderr message when both
  // reach one terminal.
  std::fflush(stdout);
  std::fwrite(stderr_text.data(), 1, stderr_text.size(), stderr);
  std::fflush(stderr);
  std::exit(status);
}

std::optional<std::uint64_t> parse_plus_u64(std::string_view text) {
  auto value = parse_unsigned_arg(text);
  // The parser's error message is dropped; callers see only an absent value.
  return value.ok() ? std::optional<std::uint64_t>(*value) : std::nullopt;
}

AgentSessionArgs parse_agent_session(const CommandArgs& words) {
  AgentSessionArgs out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w == "--agent") {
      // A trailing --agent has no value word and is skipped.
      if (i + 1 >= words.size()) continue;
      // The value word is taken even when it looks like a flag, so "--agent -x f" leaves the path
      // "f".
      const std::string& name = words[++i];
      if (auto kind = session::parse_agent_kind(name)) {
        out.kind = *kind;
      } else {
        std::fflush(stdout);
        // The kind keeps its earlier value, so "--agent claude --agent nope" stays Claude.
        std::fputs(fmt::format("Unknown agent {}; falling back to grok\n", quoted_literal(name)).c_str(), stderr);
      }
      continue;
    }
    // Only the first qualifying word becomes the path; "--agent=claude" does not match --agent and
    // is skipped because it starts with "-".
    if (out.path.empty() && !w.empty() && !w.starts_with('-')) out.path = w;
  }
  return out;
}

std::string_view agent_display_name(session::AgentKind kind) {
  switch (kind) {
    case session::AgentKind::kGrok: return "Grok";
    case session::AgentKind::kClaude: return "ClaudeCode";
    case session::AgentKind::kKimi: return "Kimi";
    case session::AgentKind::kCodex: return "Codex";
  }
  // Reached only for a value outside the listed enumerators.
  return "Grok";
}

Result<session::ParsedSession> read_agent_session(const AgentSessionArgs& args) {
  std::error_code ec;
  if (args.kind != session::AgentKind::kGrok && std::filesystem::is_directory(args.path, ec)) {
    return Error(fmt::format(
        "{} is a directory: {} sessions are read one .jsonl file at a time (a session directory is for --agent grok)",
        args.path, session::agent_kind_name(args.kind)));
  }
  session::SessionSource source;
  source.path = args.path;
  // Grok is the only kind whose session source is a directory; every other kind reads one file.
  source.is_file = args.kind != session::AgentKind::kGrok;
  return session::session_parser(args.kind).parse(source);
}

}  // namespace quorvane::cli
