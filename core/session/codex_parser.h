// CodexParser: the session reader for Codex agents. One JSON-lines file per
// session; "response_item" lines carry messages, function calls and their
// outputs. Stateless; thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "core/session/parsed_session.h"

namespace quorvane::session {

class CodexParser final : public SessionParser {
 public:
  // `source` must name the session file (is_file true).
  Result<ParsedSession> parse(const SessionSource& source) const override;
};

// The status of a function-call output: "success" when it says "Process
// exited with code 0"; "error" when it says "exited with non-zero", or
// "exited with code" without "code 0", or holds "error", "traceback" or
// "panic" in any case; "success" otherwise.
std::string codex_output_status(std::string_view output);

}  // namespace quorvane::session
