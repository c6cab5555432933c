// Steps every session reader shares: checking the source, and reading a
// JSON-lines file record by record. Internal to core/session. Thread-safe.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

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
// one JSON object (read with kSessionLineJson of core/util/json_parse.h), are skipped silently. The record may
// be modified or moved from. Errors as for_each_line.
Status read_json_records(const std::filesystem::path& path,
                         const std::function<void(nlohmann::json&)>& on_record);

// The name of the latest call read so far whose id is `call_id` (byte for
// byte), or "" when there is none.
std::string latest_call_name(const ParsedSession& session, std::string_view call_id);

// Appends `text` to the session's assistant messages when it is long enough.
void add_assistant_message(ParsedSession& session, const std::string& text);

}  // namespace quorvane::session
