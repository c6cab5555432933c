/*
 * Holds config.json as one nlohmann::json document behind a pimpl. Loading checks UTF-8 and parses
 * leniently, and a missing file is an empty config. The lookups see only well-formed entries: an
 * object with a string "url". set_remote and remove_remote edit the document in memory and
 * save_remote_config writes it atomically. Because the whole document is kept, members this code
 * does not know survive a load and save.
 */
#include "cli/sync_client/remote_config.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <utility>

#include "core/util/file_read.h"
#include "core/util/file_write.h"
#include "core/util/json_parse.h"
#include "core/util/utf8.h"

namespace quorvane::sync_client {

struct RemoteConfig::Impl {
  // Starting as an empty object lets a config with no file behave like one with no remotes.
  nlohmann::json doc = nlohmann::json::object();
};

RemoteConfig::RemoteConfig() : impl_(std::make_unique<Impl>()) {}
RemoteConfig::~RemoteConfig() = default;
// Copies are deep, so editing a copy never changes the original. A moved-from config holds no Impl
// and may only be assigned to or destroyed.
RemoteConfig::RemoteConfig(const RemoteConfig& other) : impl_(std::make_unique<Impl>(*other.impl_)) {}
RemoteConfig& RemoteConfig::operator=(const RemoteConfig& other) {
  if (this != &other) impl_ = std::make_unique<Impl>(*other.impl_);
  return *this;
}
RemoteConfig::RemoteConfig(RemoteConfig&&) noexcept = default;
RemoteConfig& RemoteConfig::operator=(RemoteConfig&&) noexcept = default;

Result<RemoteConfig> RemoteConfig::parse(std::string_view text) {
  // A hand-edited file may name a member twice; the last one counts, as it
  // would for most readers of the file.
  QV_ASSIGN(nlohmann::json doc, parse_json_exact(text, kLenientJson));
  RemoteConfig out;
  out.impl_->doc = std::move(doc);
  return out;
}

std::string RemoteConfig::dump() const {
  // nlohmann::json keeps object members in a std::map, ordered by byte.
  return impl_->doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string remote_config_path(const std::string& dir) { return dir + "/config.json"; }

namespace {

// Any shape other than root object, "remotes" object, entry object and string "url" counts as no
// entry, so find_remote's at("url") cannot throw.
const nlohmann::json* visible_entry(const nlohmann::json& doc, std::string_view name) {
  if (!doc.is_object()) return nullptr;
  const auto remotes = doc.find("remotes");
  if (remotes == doc.end() || !remotes->is_object()) return nullptr;
  const auto entry = remotes->find(std::string(name));
  if (entry == remotes->end() || !entry->is_object()) return nullptr;
  const auto url = entry->find("url");
  if (url == entry->end() || !url->is_string()) return nullptr;
  return &*entry;
}

}  // namespace

Result<RemoteConfig> load_remote_config(const std::string& dir) {
  const std::string path = remote_config_path(dir);
  QV_ASSIGN(std::optional<std::string> text, read_file_if_present(path));
  if (!text) return RemoteConfig();
  // Checked before parsing, so invalid bytes get this message rather than a parse error.
  if (!is_valid_utf8(*text)) return Error("stream did not contain valid UTF-8");
  auto parsed = RemoteConfig::parse(*text);
  if (!parsed.ok()) {
    // The path is named and the file is not rewritten, so the user can fix it.
    return Error::wrap(fmt::format("{} is not valid JSON (fix or move it; it is left as it is)", lossy_utf8(path)),
                       parsed.error());
  }
  return parsed;
}

Status save_remote_config(const std::string& dir, const RemoteConfig& config) {
  return write_atomic(remote_config_path(dir), config.dump());
}

std::map<std::string, std::string> list_remotes(const RemoteConfig& config) {
  std::map<std::string, std::string> out;
  const nlohmann::json& doc = config.impl().doc;
  if (!doc.is_object()) return out;
  const auto remotes = doc.find("remotes");
  if (remotes == doc.end() || !remotes->is_object()) return out;
  for (const auto& [name, entry] : remotes->items()) {
    // Follows the same shape rules as visible_entry, so every name listed can also be found.
    if (!entry.is_object()) continue;
    const auto url = entry.find("url");
    if (url == entry.end() || !url->is_string()) continue;
    out.emplace(name, url->get<std::string>());
  }
  return out;
}

std::optional<RemoteEntry> find_remote(const RemoteConfig& config, std::string_view name) {
  const nlohmann::json* entry = visible_entry(config.impl().doc, name);
  if (entry == nullptr) return std::nullopt;
  RemoteEntry out{.url = entry->at("url").get<std::string>()};
  const auto token = entry->find("token");
  // A token that is not a string, JSON null included, reads as no token.
  if (token != entry->end() && token->is_string()) out.token = token->get<std::string>();
  return out;
}

Status set_remote(RemoteConfig& config, std::string_view name, std::string_view url, bool token_member,
                  const std::optional<std::string>& token) {
  nlohmann::json& doc = config.impl().doc;
  // A null root is accepted: doc["remotes"] below turns it into an object. Any other non-object
  // root is refused rather than overwritten.
  if (!doc.is_object() && !doc.is_null()) {
    return Error("config.json: the root is not a JSON object, so no remote can be added");
  }
  if (doc.is_object()) {
    const auto remotes = doc.find("remotes");
    if (remotes != doc.end() && !remotes->is_object() && !remotes->is_null()) {
      return Error("config.json: \"remotes\" is not a JSON object, so no remote can be added");
    }
  }
  nlohmann::json entry = nlohmann::json::object();
  entry["url"] = std::string(url);
  // Without token_member no "token" member is written; with it, the token or JSON null.
  if (token_member) entry["token"] = token ? nlohmann::json(*token) : nlohmann::json(nullptr);
  nlohmann::json& remotes = doc["remotes"];
  if (remotes.is_null()) remotes = nlohmann::json::object();
  // Replaces the whole entry of that name, dropping any other members it had.
  remotes[std::string(name)] = std::move(entry);
  return {};
}

bool remove_remote(RemoteConfig& config, std::string_view name) {
  nlohmann::json& doc = config.impl().doc;
  if (!doc.is_object()) return false;
  const auto remotes = doc.find("remotes");
  if (remotes == doc.end() || !remotes->is_object()) return false;
  // Erases the member whatever its shape; false when there is no member of that name.
  return remotes->erase(std::string(name)) > 0;
}

}  // namespace quorvane::sync_client
