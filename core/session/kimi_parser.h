// KimiParser: the session reader for Kimi and OpenClaw agents. One JSON-lines
// file per session; assistant messages carry text and tool-call parts, and
// tool results come back as messages of their own, paired with their calls by
// the "toolCallId" they name, or by order when they name none. Stateless;
// thread-safe.
#pragma once

#include "core/session/parsed_session.h"

namespace quorvane::session {

class KimiParser final : public SessionParser {
 public:
  // `source` must name the session file (is_file true).
  Result<ParsedSession> parse(const SessionSource& source) const override;
};

}  // namespace quorvane::session
