// Files of the sync server under its sync root:
//   agents/<agent>/objects/<hash>   one commit object, the PUT body's bytes
//   agents/<agent>/refs/heads/main  the agent's current commit hash
//   agents/<agent>/token            the agent's credential ("sha256:<hex>"
//                                   as register writes it, or a plain token)
// Names are checked here before any path is built from them. Pure
// functions apart from the file system; thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "cli/snapshot/transfer_limits.h"
#include "core/util/error.h"

namespace quorvane::sync {

inline constexpr std::size_t kMaxAgentIdLength = 64;

// 1 to 64 bytes of ASCII letters, digits, '-', '.' and '_', and neither "."
// nor "..": usable unchanged as one path component.
bool is_valid_agent_id(std::string_view id);

// Object names and ref texts the server accepts: exactly 64 characters
// 0-9 or a-f (the commit names clients compute).
bool is_object_name(std::string_view text);

// root/agents, root/agents/<agent>, and the three files of an agent. The
// agent id (and the object name) must have passed the checks above.
std::string agents_dir(const std::string& root);
std::string agent_dir(const std::string& root, std::string_view agent);
std::string object_path(const std::string& root, std::string_view agent, std::string_view name);
std::string ref_path(const std::string& root, std::string_view agent);
std::string token_path(const std::string& root, std::string_view agent);

// The one way the sync server writes a file: missing parent directories are
// created, the bytes go to a temporary file of their own beside the target,
// created with mode 0600, flushed to disk, renamed over the target, and the
// directory is flushed. A reader sees the old or the new file, whole.
// Errors: the operating system's text, without a context line.
Status write_file_atomic(const std::string& path, std::string_view bytes);

// The agent's credential: its token file trimmed of white space, when the
// file is readable, UTF-8 and not empty after trimming; nullopt otherwise.
std::optional<std::string> read_token_file(const std::string& root, std::string_view agent);

}  // namespace quorvane::sync
