// Steps every session reader shares: checking the source, and reading a
// JSON-lines file record by record. Internal to core/session. Thread-safe.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "core/session/parsed_session.h"
#include "core/util/error.h"

namespace quorvane::session {

// True when the path's metadata can be read (it exists; symbolic links followed).
bool path_exists(const std::filesystem::path& path);

// The checks of the single-file readers (Claude, Kimi, Codex): the source
// must be a file ("{reader} expects a .jsonl file, got {path}") that exists
// ("Session file not found: {path}").
Status check_session_file(const SessionSource& source, std::string_view reader_name);

// Reads the file in one pass and calls `on_record` with each line that holds
// exactly one JSON object, in file order. Blank lines, and lines that are not
// one JSON object (read with kSessionLineJson of core/util/json_parse.h), are
// skipped silently. A line whose only fault is a lone surrogate escape is read
// with U+FFFD in its place. The record may be modified or moved from;
// `on_record` returns true when the line is an entry of the `kind`'s log
// format. A file with non-blank lines of which none is an entry (a log of
// another format, a UTF-16 file) reads as nothing, and is named in one
// warning on target "quorvane::session" with the kind (and, for UTF-16 with
// a byte-order mark, the encoding). Errors as for_each_line.
Status read_json_records(const std::filesystem::path& path, AgentKind kind,
                         const std::function<bool(nlohmann::json&)>& on_record);

// The calls of a session as a reader appends them, indexed by id, so that a
// result finds its call's name in constant time however many calls and
// orphan results the log holds. One per parse; not thread-safe.
class CallIndex {
 public:
  // Appends `call` to the session's tool calls.
  void add(ParsedSession& session, ToolCallEntry call);
  // The name of the latest call added so far whose id is `call_id` (byte for
  // byte), or "" when there is none.
  std::string latest_name(std::string_view call_id) const;

 private:
  std::unordered_map<std::string, std::string> names_;  // id -> name of its latest call
};

// Appends `text` to the session's assistant messages when it is long enough.
void add_assistant_message(ParsedSession& session, const std::string& text);

}  // namespace quorvane::session
