#include "core/settings/settings.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>

#include "core/settings/env.h"
#include "core/util/file_write.h"
#include "core/util/utf8.h"

namespace quorvane::settings {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view kDefaultRelativePath = ".local/share/quorvane/config.json";

struct ConfigCache {
  std::mutex mu;
  bool loaded = false;
  std::string path_key;  // normalised form of the path whose contents `map` holds
  ConfigMap map;
};

ConfigCache& cache() {
  static ConfigCache* c = new ConfigCache();  // lives until the process ends
  return *c;
}

// Serialises this process's writers so that two concurrent read-modify-write
// cycles cannot lose each other's keys.
std::mutex& writer_mutex() {
  static std::mutex* m = new std::mutex();
  return *m;
}

// A path reduced to its components, so that "a//b", "a/./b" and "a/b/" compare
// equal while a leading "./" and the root still count.
std::string path_key(std::string_view path) {
  std::string out;
  if (!path.empty() && path.front() == '/') out = "/";
  bool first = true;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    bool at_start = i == 0;
    i = j + 1;
    if (part.empty() || (part == "." && !at_start)) continue;
    if (!first) out += '/';
    out += part;
    first = false;
  }
  return out;
}

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

enum class FileState { kMissing, kUnreadable, kRead };

// Reads the whole file; `err` is set when it exists but cannot be read.
FileState read_file(const std::string& path, std::string& text, int& err) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    err = errno;
    return err == ENOENT ? FileState::kMissing : FileState::kUnreadable;
  }
  text.clear();
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      ::close(fd);
      return FileState::kUnreadable;
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return FileState::kRead;
}

// Parses config.json text: one JSON object in UTF-8, without a byte-order
// mark. Returns the parser's complaint on failure.
Result<json> parse_config_text(const std::string& text) {
  if (!is_valid_utf8(text)) return Error("not valid UTF-8");
  if (text.starts_with("\xEF\xBB\xBF")) return Error("starts with a byte-order mark");
  json doc;
  try {
    doc = json::parse(text);
  } catch (const json::exception& e) {
    std::string_view msg = e.what();
    if (auto tag_end = msg.find("] "); msg.starts_with("[json.exception.") && tag_end != msg.npos) {
      msg.remove_prefix(tag_end + 2);
    }
    return Error(std::string(msg));
  }
  if (!doc.is_object()) return Error("not a JSON object");
  return doc;
}

ConfigMap string_members(const json& doc) {
  ConfigMap map;
  for (const auto& [k, v] : doc.items()) {
    if (v.is_string()) map[k] = v.get<std::string>();
  }
  return map;
}

// The lookup's view of a file: its string members, or nothing on any problem.
ConfigMap load_map(const std::string& path) {
  std::string text;
  int err = 0;
  if (read_file(path, text, err) != FileState::kRead) return {};
  auto doc = parse_config_text(text);
  if (!doc.ok()) return {};
  return string_members(*doc);
}

std::string allowed_keys() {
  std::string out;
  for (auto k : kConfigKeys) {
    if (!out.empty()) out += ", ";
    out += k;
  }
  return out;
}

}  // namespace

std::string config_path() {
  if (auto p = env_var("QUORVANE_CONFIG"); p && !p->empty()) return *p;
  std::string home = env_var("HOME").value_or(".");
  if (!home.empty() && home.back() != '/') home += '/';
  return home + std::string(kDefaultRelativePath);
}

ConfigMap load_config_map_cached() {
  std::string path = config_path();
  std::string key = path_key(path);
  ConfigCache& c = cache();
  std::lock_guard lock(c.mu);
  if (!c.loaded || c.path_key != key) {
    c.map = load_map(path);
    c.path_key = std::move(key);
    c.loaded = true;
  }
  return c.map;
}

std::optional<std::string> config_get(std::string_view key) {
  std::string name(key);
  if (auto v = env_var(name.c_str()); v && !v->empty()) return v;
  ConfigMap map = load_config_map_cached();
  if (auto it = map.find(name); it != map.end()) return it->second;
  return std::nullopt;
}

Status write_config_keys(const std::vector<std::pair<std::string, std::string>>& pairs) {
  for (const auto& [k, v] : pairs) {
    bool known = false;
    for (auto allowed : kConfigKeys) known = known || k == allowed;
    if (!known) return Error(fmt::format("unknown config key {} (allowed: {})", k, allowed_keys()));
  }
  for (const auto& [k, v] : pairs) {
    if (!is_valid_utf8(v)) return Error(fmt::format("value of {} is not valid UTF-8", k));
  }

  std::string path = config_path();
  fs::path parent = fs::path(path).parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return Error(fmt::format("mkdir {}: {}", parent.string(), ec.message()));
  }

  std::lock_guard writer(writer_mutex());

  // A symbolic link (a config kept elsewhere) is followed so the rename
  // replaces its target rather than the link itself.
  std::string target = path;
  std::error_code ec;
  if (fs::is_symlink(path, ec)) {
    fs::path resolved = fs::weakly_canonical(path, ec);
    if (!ec) target = resolved.string();
  }

  // The existing file is read afresh rather than taken from the cache, so
  // that keys another process wrote since this one first looked are kept. A
  // file that cannot be read or parsed is refused instead of being replaced
  // by the new keys alone.
  json doc = json::object();
  std::string text;
  int err = 0;
  switch (read_file(target, text, err)) {
    case FileState::kMissing:
      break;
    case FileState::kUnreadable:
      return Error(fmt::format("cannot read config file {}: {} (left unchanged)", target, errno_text(err)));
    case FileState::kRead: {
      auto parsed = parse_config_text(text);
      if (!parsed.ok()) {
        return Error::wrap(
            fmt::format("config file {} is not a valid JSON object; fix or remove it before setting keys",
                        target),
            parsed.error());
      }
      doc = std::move(*parsed);
      break;
    }
  }

  for (const auto& [k, v] : pairs) {
    if (v.empty()) {
      doc.erase(k);
    } else {
      doc[k] = v;
    }
  }

  const Status written = write_atomic(target, doc.dump(2), {.remove_temp_on_error = true});
  if (!written.ok()) return Error(fmt::format("write {}: {}", path, written.error().what()));

  ConfigCache& c = cache();
  std::lock_guard lock(c.mu);
  c.map = string_members(doc);
  c.path_key = path_key(path);
  c.loaded = true;
  return ok_status();
}

void reset_config_cache_for_testing() {
  ConfigCache& c = cache();
  std::lock_guard lock(c.mu);
  c.loaded = false;
  c.path_key.clear();
  c.map.clear();
}

}  // namespace quorvane::settings
