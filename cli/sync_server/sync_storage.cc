/*
 * Checks agent ids and object names, builds the paths of an agent's files under the sync root, and
 * reads an agent's token file. The path builders join their components without checking them, so
 * callers validate the agent id and object name first.
 */
#include "cli/sync_server/sync_storage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "cli/snapshot/commit_name.h"
#include "core/util/file_read.h"
#include "core/util/file_write.h"
#include "core/util/text.h"
#include "core/util/utf8.h"

namespace quorvane::sync {

namespace fs = std::filesystem;

bool is_valid_agent_id(std::string_view id) {
  // Refusing "." and ".." keeps the id, once joined as one path component, from naming the agents
  // directory itself or its parent.
  if (id.empty() || id.size() > kMaxAgentIdLength || id == "." || id == "..") return false;
  for (const char c : id) {
    // Only ASCII ranges pass, so every byte of a multi-byte UTF-8 character fails, as do '/' and
    // '\\'.
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool is_object_name(std::string_view text) { return snapshot::is_commit_name(text); }

std::string agents_dir(const std::string& root) { return (fs::path(root) / "agents").string(); }

std::string agent_dir(const std::string& root, std::string_view agent) {
  return (fs::path(root) / "agents" / std::string(agent)).string();
}

std::string object_path(const std::string& root, std::string_view agent, std::string_view name) {
  return (fs::path(agent_dir(root, agent)) / "objects" / std::string(name)).string();
}

std::string ref_path(const std::string& root, std::string_view agent) {
  return (fs::path(agent_dir(root, agent)) / "refs" / "heads" / "main").string();
}

std::string token_path(const std::string& root, std::string_view agent) {
  return (fs::path(agent_dir(root, agent)) / "token").string();
}

Status write_file_atomic(const std::string& path, std::string_view bytes) {
  return write_atomic(path, bytes);
}

std::optional<std::string> read_token_file(const std::string& root, std::string_view agent) {
  auto data = read_file_if_present(token_path(root, agent));
  // A read error and an absent file both give nullopt, like a blank file.
  if (!data.ok() || !data->has_value()) return std::nullopt;
  const std::string& text = **data;
  if (!is_valid_utf8(text)) return std::nullopt;
  const std::string_view trimmed = trim(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace quorvane::sync
