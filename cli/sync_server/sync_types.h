// Plain answer values of the sync server's layers and handlers. They carry
// no networking type, so the handlers can be driven directly by tests; the
// HTTP service converts them at its edge (cli/server/sync_mount.cc).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvane::sync {

inline constexpr std::string_view kSyncTextPlain = "text/plain; charset=utf-8";

struct SyncAnswer {
  int status = 200;
  // Content-Type; empty for an answer without one.
  std::string content_type;
  std::string body;
  // Further headers (WWW-Authenticate on a 401).
  std::vector<std::pair<std::string, std::string>> headers;

  // A refusal: the message alone as a text/plain; charset=utf-8 body.
  static SyncAnswer text(int status, std::string message) {
    return SyncAnswer{.status = status, .content_type = std::string(kSyncTextPlain), .body = std::move(message)};
  }
  static SyncAnswer empty(int status) { return SyncAnswer{.status = status}; }
};

}  // namespace quorvane::sync
