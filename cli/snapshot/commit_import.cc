#include "cli/snapshot/commit_import.h"

#include <fmt/format.h>

#include <utility>

#include "cli/snapshot/commit_name.h"
#include "cli/snapshot/commit_object.h"

namespace quorvane::snapshot {

Result<ImportStats> import_commit_snapshot(const store::CausalStore& store, const ObjectFetcher& fetch,
                                           std::span<const std::string> names) {
  ImportStats total;
  for (const std::string& name : names) {
    QV_TRY(check_commit_name(name));
    QV_ASSIGN(std::string text, fetch(name));
    QV_ASSIGN(VerifiedCommit commit, verify_commit_object(std::move(text), name));
    if (commit.meta.format_version != 1) {
      return Error(fmt::format("unsupported commit format_version {}", commit.meta.format_version));
    }
    // The payload lines as they stand in the object read the same as the
    // lines joined by "\n": the importer splits at line ends either way.
    QV_ASSIGN(ImportStats stats, import_jsonl(store, commit.payload_text(), {.align = true}));
    total += stats;
  }
  return total;
}

ObjectFetcher local_object_fetcher(std::string dir) {
  return [dir = std::move(dir)](const std::string& name) -> Result<std::string> {
    auto text = read_object_file(dir, name);
    if (!text.ok()) {
      return Error::wrap(fmt::format("commit {} not found locally (pull first?)", short_name(name)), text.error());
    }
    return text;
  };
}

}  // namespace quorvane::snapshot
