// The remotes of a snapshot directory: the file "config.json" in it, which
// names each remote and holds the bearer token an agent space needs.
//
// The document is kept as a generic JSON value, so members this code does
// not know survive a rewrite. Shape read here:
//   {"remotes": {"<name>": {"url": "<url>", "token": "<token>" | null}}}
// An entry that is not an object, or whose "url" is not a string, is
// invisible to the readers below but stays in the file. Names are compared
// byte for byte and written in byte order.
//
// The file holds credentials: it is always written with mode 0600, through
// write_atomic (a temporary file beside it, renamed over it). A file that
// does not parse is never overwritten: loading it fails, naming the file.
//
// Plain values; a RemoteConfig is not safe to change from several threads.
// Two processes that save at the same time each write a whole file; the
// last rename wins.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/util/error.h"

namespace quorvane::sync_client {

// The whole config.json document. A default-constructed one is an empty
// object ("{}").
class RemoteConfig {
 public:
  RemoteConfig();
  ~RemoteConfig();
  RemoteConfig(const RemoteConfig& other);
  RemoteConfig& operator=(const RemoteConfig& other);
  RemoteConfig(RemoteConfig&&) noexcept;
  RemoteConfig& operator=(RemoteConfig&&) noexcept;

  // Parses a document. Any JSON value is accepted, also one whose root is
  // not an object. Error: the parser's message.
  static Result<RemoteConfig> parse(std::string_view text);

  // The pretty layout the file is written in: one member or element a line,
  // two spaces of indentation per level, ": " after a member's name,
  // members in byte order, "{}" for an empty object, no final newline.
  std::string dump() const;

  struct Impl;
  Impl& impl() { return *impl_; }
  const Impl& impl() const { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// dir/"config.json".
std::string remote_config_path(const std::string& dir);

// Reads dir/config.json. A missing file gives an empty document. Errors: a
// file that cannot be read, or is not UTF-8, gives the OS text (or "stream
// did not contain valid UTF-8") without a context line; a file that does
// not parse gives "{path} is not valid JSON (fix or move it; it is left as
// it is)" with the parser's message as cause.
Result<RemoteConfig> load_remote_config(const std::string& dir);

// Writes the document's pretty layout to dir/config.json (mode 0600, via
// write_atomic; the directory is created when missing). Error: the write's
// OS error; the previous file is then left whole.
Status save_remote_config(const std::string& dir, const RemoteConfig& config);

// Name to url of every visible entry, in byte order of the names.
std::map<std::string, std::string> list_remotes(const RemoteConfig& config);

// A visible entry: its url, and its token when "token" is a string (an
// empty string included).
struct RemoteEntry {
  std::string url;
  std::optional<std::string> token;
};

// The visible entry of `name`, or none.
std::optional<RemoteEntry> find_remote(const RemoteConfig& config, std::string_view name);

// Sets remotes[name], replacing a previous entry whole. With `token_member`
// false the entry is {"url": url} (what `remote add` stores); with it true
// the entry is {"url": url, "token": token or null} (clone's origin, an
// agent's registration). "remotes" is created when missing or null.
// Error, and the document unchanged, when the root is not an object (nor
// null) or "remotes" is neither an object nor null: "config.json: {what} is
// not a JSON object, so no remote can be added".
Status set_remote(RemoteConfig& config, std::string_view name, std::string_view url, bool token_member,
                  const std::optional<std::string>& token = std::nullopt);

// Removes remotes[name] (visible or not). Returns false, changing nothing,
// when "remotes" is not an object holding that name.
bool remove_remote(RemoteConfig& config, std::string_view name);

}  // namespace quorvane::sync_client
