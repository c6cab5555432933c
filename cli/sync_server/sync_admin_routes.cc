// The register, list and revoke handlers.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/snapshot/commit_hash.h"
#include "cli/sync_server/sync_handlers.h"
#include "cli/sync_server/sync_storage.h"
#include "core/util/error.h"
#include "core/util/file_write.h"
#include "core/util/utf8.h"

namespace quorvane::sync {

namespace fs = std::filesystem;

namespace {

// 24 random bytes, rendered by mint_token as 48 hex digits.
constexpr std::size_t kTokenBytes = 24;

// True only when status reports a type other than not_found and no error; a directory counts too.
bool exists_any(const fs::path& p) {
  std::error_code ec;
  return fs::status(p, ec).type() != fs::file_type::not_found && !ec;
}

// 24 bytes of /dev/urandom as 48 lower-case hexadecimal digits.
Result<std::string> mint_token() {
  // O_CLOEXEC keeps the descriptor out of any child process started later.
  const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error(std::strerror(errno), errno);
  unsigned char raw[kTokenBytes];
  std::size_t got = 0;
  while (got < kTokenBytes) {
    const ssize_t n = ::read(fd, raw + got, kTokenBytes - got);
    // A read interrupted by a signal is retried.
    if (n < 0 && errno == EINTR) continue;
    // End of file before 24 bytes sets no errno, so it gets its own message; both error paths
    // close the descriptor.
    if (n <= 0) {
      const int err = n < 0 ? errno : 0;
      ::close(fd);
      return err != 0 ? Error(std::strerror(err), err) : Error("failed to fill whole buffer");
    }
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  token.reserve(kTokenBytes * 2);
  // High nibble then low nibble: byte 0xa7 gives "a7".
  for (const unsigned char b : raw) {
    token += kHex[b >> 4];
    token += kHex[b & 0xf];
  }
  return token;
}

}  // namespace

SyncAnswer handle_sync_register(const std::string& root, std::string_view agent) {
  if (!is_valid_agent_id(agent)) return SyncAnswer::text(400, "bad agent id");
  const std::string path = token_path(root, agent);
  // Checked before the new file is written, so rotated tells whether a token existed before this
  // call.
  const bool rotated = exists_any(path);
  auto token = mint_token();
  if (!token.ok()) return SyncAnswer::text(500, "token source: " + token.error().what());
  snapshot::Sha256 digest;
  digest.update(*token);
  // Only the digest is kept on disk; the plain token appears only in the answer below and cannot
  // be shown again later.
  if (auto st = write_file_atomic(path, "sha256:" + digest.hex_digest()); !st.ok()) {
    return SyncAnswer::text(500, "write: " + st.error().what());
  }
  nlohmann::json answer = {{"agent_id", std::string(agent)}, {"rotated", rotated}, {"token", *token}};
  return SyncAnswer{.status = 200, .content_type = "application/json", .body = answer.dump()};
}

SyncAnswer handle_sync_list_agents(const std::string& root) {
  std::vector<std::pair<std::string, bool>> agents;
  std::error_code ec;
  // A missing agents directory sets ec and yields the empty list.
  fs::directory_iterator it(agents_dir(root), ec);
  if (!ec) {
    // increment with an error code stops the loop on a failed step instead of throwing.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const std::string name = lossy_utf8(it->path().filename().string());
      std::error_code dir_ec;
      // Entries that are not directories, or whose type cannot be read, are skipped.
      if (!fs::is_directory(it->path(), dir_ec) || dir_ec) continue;
      if (!is_valid_agent_id(name)) continue;
      // Any entry named token counts, whatever its content or type.
      agents.emplace_back(name, exists_any(it->path() / "token"));
    }
  }
  // Plain string order, so "Alpha" precedes "alpha".
  std::stable_sort(agents.begin(), agents.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  nlohmann::json list = nlohmann::json::array();
  for (const auto& [name, has_token] : agents) list.push_back({{"agent_id", name}, {"has_token", has_token}});
  nlohmann::json answer = {{"agents", std::move(list)}};
  return SyncAnswer{.status = 200, .content_type = "application/json", .body = answer.dump()};
}

SyncAnswer handle_sync_revoke_token(const std::string& root, std::string_view agent) {
  if (!is_valid_agent_id(agent)) return SyncAnswer::text(400, "bad agent id");
  const std::string path = token_path(root, agent);
  if (!exists_any(path)) return SyncAnswer::text(404, "no token for this agent");
  // unlink fails on a directory named token, which then gets 500 with the system message.
  if (::unlink(path.c_str()) != 0) return SyncAnswer::text(500, "remove: " + std::string(std::strerror(errno)));
  const std::string dir = agent_dir(root, agent);
  (void)sync_directory(dir);
  return SyncAnswer::empty(204);
}

}  // namespace quorvane::sync
