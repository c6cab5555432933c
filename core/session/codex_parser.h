// CodexParser: the session reader for Codex agents. One JSON-lines file per
// session; "response_item" lines carry messages, function calls and their
// outputs. Stateless; thread-safe.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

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

// A call output read as text, with its status.
struct CodexOutput {
  std::string text;
  std::string status;  // "success" or "error"
  // True when the status is Codex's own verdict (an exit code, a "success"
  // flag, a refusal), false when it follows codex_output_status.
  bool status_from_log = false;
};

// Reads the "output" member of a call output (nullptr when absent). The
// wrapper {"output": text, "metadata": {"exit_code": integer}}, written as a
// JSON string or as an object, gives its inner text, and its status from the
// exit code (0 "success", any other "error"). Any other object gives its
// "content", "text" or "output" string (the first present; its compact JSON
// when it has none), and its status from a boolean "success" member. Any
// other string is the text itself; an array gives the texts of its string
// elements and of its parts' "text" strings joined by "\n" (compact JSON when
// it has none); another value its compact JSON; null or absent "". A text
// with a line "Process exited with code N" takes its status from N; a text
// that is one of Codex's refusals ("patch rejected by user", "exec command
// rejected by user", "aborted") is an "error". Other statuses follow
// codex_output_status. Never fails.
CodexOutput codex_output(const nlohmann::json* output);

}  // namespace quorvane::session
