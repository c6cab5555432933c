// The distill session file: one conversation as a JSON document
// {"date": "YYYY-MM-DD", "turns": [[speaker, message], ...]} (a turn may also
// be {"speaker": ..., "message": ...}).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/distill/memory_extractor_request.h"
#include "core/util/error.h"

namespace quorvane::cli {

struct SessionFile {
  std::string date;  // never empty; as written
  std::vector<distill::ConversationTurn> turns;
  // 64-bit FNV-1a of the file's bytes, so that a rewritten file is told apart.
  std::uint64_t content_hash = 0;
};

// Reads and parses one session file. Malformed turns (arrays of fewer than
// two elements, bare values) are skipped with "⚠️ {path}: skipped {n}
// malformed turn(s)" on stderr. Errors: the file's read error, the JSON
// reader's error, "missing 'date'", "missing 'turns' array".
Result<SessionFile> parse_session_json_file(const std::string& path);

}  // namespace quorvane::cli
