// GrokParser: the session reader for Grok agents, the default kind. A session
// is a directory holding "chat_history.jsonl" (the conversation with the
// assistant's tool calls and the tool results) and, optionally,
// "events.jsonl" (agent events, of which tool completions are used).
// Stateless; thread-safe.
#pragma once

#include "core/session/parsed_session.h"

namespace quorvane::session {

class GrokParser final : public SessionParser {
 public:
  // `source` must name the session directory (is_file false).
  Result<ParsedSession> parse(const SessionSource& source) const override;
};

}  // namespace quorvane::session
