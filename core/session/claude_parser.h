// ClaudeParser: the session reader for Claude coding agents. One JSON-lines
// file per session; "assistant" entries carry text and tool-use blocks, "user"
// entries carry the tool-result blocks that answer them. Stateless; thread-safe.
#pragma once

#include "core/session/parsed_session.h"

namespace quorvane::session {

class ClaudeParser final : public SessionParser {
 public:
  // `source` must name the session file (is_file true).
  Result<ParsedSession> parse(const SessionSource& source) const override;
};

}  // namespace quorvane::session
