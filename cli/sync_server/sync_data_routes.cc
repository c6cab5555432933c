// The object and ref handlers.
#include <string>

#include "cli/sync_server/sync_handlers.h"
#include "cli/sync_server/sync_storage.h"
#include "core/util/file_read.h"
#include "core/util/json_parse.h"
#include "core/util/text.h"
#include "core/util/utf8.h"

namespace quorvane::sync {

namespace {

// The first line of an object: up to the first "\n", without a "\r" just
// before it; the whole body when it holds no "\n".
std::string_view first_line(std::string_view body) {
  // For "{...}\r\nrest" the line is "{...}"; with no "\n", find gives npos and substr keeps the
  // whole body.
  std::string_view line = body.substr(0, body.find('\n'));
  // The size test strips "\r" only when a "\n" followed it, so a body "x\r" keeps its "\r".
  if (line.size() < body.size() && line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

}  // namespace

SyncAnswer handle_sync_put_object(const std::string& root, std::string_view agent, std::string_view hash,
                                  std::string_view body) {
  // Checked before agent and hash, so a body at cap + 1 bytes gets 413 whatever else is wrong.
  if (body.size() > kMaxObjectBytes) return SyncAnswer::text(413, "object exceeds 64 MiB");
  if (!is_valid_agent_id(agent)) return SyncAnswer::text(400, "bad agent id");
  if (!is_object_name(hash)) return SyncAnswer::text(400, "bad object hash");
  if (!is_valid_utf8(body)) return SyncAnswer::text(400, "object must be UTF-8 text");
  if (body.empty()) return SyncAnswer::text(400, "empty object");
  // Only the first line is parsed; the payload after it is never checked against the hash.
  const auto meta = parse_json_value(first_line(body), kLenientJson);
  if (!meta) return SyncAnswer::text(400, "first line must be the meta JSON");
  const nlohmann::json* name = nullptr;
  if (meta->is_object()) {
    const auto it = meta->find("hash");
    if (it != meta->end()) name = &*it;
  }
  // The meta must be a JSON object whose "hash" is a string equal to the route's name; an array, a
  // number or another hash all get the same 400.
  if (name == nullptr || !name->is_string() || name->get_ref<const std::string&>() != hash) {
    return SyncAnswer::text(400, "meta.hash does not match the object name");
  }
  // Replaces any earlier object under this name; the routes test sees it stored with mode 0600.
  if (auto st = write_file_atomic(object_path(root, agent, hash), body); !st.ok()) {
    return SyncAnswer::text(500, "write: " + st.error().what());
  }
  return SyncAnswer::empty(201);
}

SyncAnswer handle_sync_get_object(const std::string& root, std::string_view agent, std::string_view hash) {
  if (!is_valid_agent_id(agent)) return SyncAnswer::text(400, "bad agent id");
  if (!is_object_name(hash)) return SyncAnswer::text(400, "bad object hash");
  // An error means a failed read and an empty optional an absent file, so an unknown agent and a
  // missing object both end up 404.
  auto data = read_file_if_present(object_path(root, agent, hash));
  if (!data.ok()) return SyncAnswer::text(500, "read: " + data.error().what());
  if (!data->has_value()) return SyncAnswer::text(404, "object not found");
  return SyncAnswer{.status = 200, .content_type = "application/octet-stream", .body = std::move(**data)};
}

SyncAnswer handle_sync_put_ref(const std::string& root, std::string_view agent, std::string_view body) {
  if (body.size() > kMaxRefBytes) return SyncAnswer::text(413, "ref body exceeds 4 KiB");
  if (!is_valid_agent_id(agent)) return SyncAnswer::text(400, "bad agent id");
  if (!is_valid_utf8(body)) return SyncAnswer::text(400, "ref must be plain text");
  // Blanks around the hash are dropped: "  <hash>\n" is stored as the bare 64 digits.
  const std::string_view name = trim(body);
  if (!is_object_name(name)) return SyncAnswer::text(400, "ref must be a 64-hex commit hash");
  if (auto st = write_file_atomic(ref_path(root, agent), name); !st.ok()) {
    return SyncAnswer::text(500, "write: " + st.error().what());
  }
  return SyncAnswer::empty(204);
}

SyncAnswer handle_sync_get_ref(const std::string& root, std::string_view agent) {
  if (!is_valid_agent_id(agent)) return SyncAnswer::text(400, "bad agent id");
  auto data = read_file_if_present(ref_path(root, agent));
  if (!data.ok()) return SyncAnswer::text(500, "read: " + data.error().what());
  if (!data->has_value()) return SyncAnswer::text(404, "remote is empty (no ref yet)");
  // The stored bytes are served untrimmed; only non-UTF-8 content is refused, with 500.
  if (!is_valid_utf8(**data)) return SyncAnswer::text(500, "read: stream did not contain valid UTF-8");
  return SyncAnswer{.status = 200, .content_type = "text/plain", .body = std::move(**data)};
}

}  // namespace quorvane::sync
