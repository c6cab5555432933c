// Content generation: how the per-store caches (chunk mirror, BM25
// documents, vector mirror) learn, with one cheap read, whether the rows
// they mirror were changed in a way that appending readers cannot see.
//
// Caches find appended rows themselves (rowid > the newest they know). What
// they cannot find that way is recorded in the table content_generation,
// bumped by triggers stored in the database file, so every writer counts —
// this process, another handle, another process, an older build of ours, the
// sqlite3 shell:
//  - a row "rewritten": an indexed column changed in place (a fact's key or
//    value, an edge's endpoints, a chunk's text or code, a vector or its
//    model, any row's rowid), a row deleted, or a row inserted below the
//    table's newest rowid (so not an append);
//  - a row "retired": its liveness columns changed (valid_to, and a fact's
//    scope or an edge's task tag).
// Columns nobody indexes (access counts, q values, confidences, audit and
// co-occurrence tables) fire no bump, so such commits cost a cache nothing.
//
// A file put in place of another is told apart by the row 'file', which holds
// a random token chosen when the table is created (a fresh file gets a fresh
// one) and renewed by mark_content_replaced, and by the schema cookie, which
// SQLite's backup API and VACUUM move. Code that installs another database
// file under a running engine (checkout, restore) calls
// mark_content_replaced on the new file before it goes in place.
//
// A file without the table and its triggers (a read-only file written by an
// earlier build) is "untracked": any commit by anyone reads as "reload
// everything", detected through a connection of the watch's own.
//
// Use: a cache keeps the ContentGeneration its contents were built from.
// Before answering, it reads the current one (ContentWatch::read) on the
// connection it reads rows with — before reading any rows, so that a write
// landing in between is seen again next time rather than missed — and asks
// content_changes(kept, now) what to drop. It stores `now` once its refresh
// succeeded.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "core/store/sqlite/sqlite.h"
#include "core/util/error.h"

namespace quorvane::store {

class ConnPool;

// The tables the caches mirror.
enum class Watched : std::uint8_t {
  kChunks,
  kFacts,
  kEdges,
  kChunkEmbeddings,
  kFactEmbeddings,
  kEdgeEmbeddings,
};
inline constexpr std::size_t kWatchedCount = 6;

// What a cache's contents were read from. Compare only through content_changes.
struct ContentGeneration {
  bool tracked = false;
  std::int64_t schema_version = 0;
  // Tracked: the file token. Untracked: the watch connection's data version.
  std::int64_t token = 0;
  std::array<std::int64_t, kWatchedCount> rewrites{};
  std::array<std::int64_t, kWatchedCount> retirements{};
};

// What changed between two generations.
struct ContentChanges {
  bool reload_all = false;      // another file, another schema, or untracked and written
  std::uint32_t rewritten = 0;  // bit per Watched
  std::uint32_t retired = 0;    // bit per Watched

  // Nothing a cache must act on (appends aside, which it finds itself).
  bool none() const { return !reload_all && rewritten == 0 && retired == 0; }
  // Rows of `t` may have changed in place or gone: drop what was read of them.
  bool rewrote(Watched t) const { return reload_all || ((rewritten >> static_cast<unsigned>(t)) & 1) != 0; }
  // Which rows of `t` are live may have changed (true whenever rewrote(t) is).
  bool liveness(Watched t) const {
    return rewrote(t) || ((retired >> static_cast<unsigned>(t)) & 1) != 0;
  }
};

// `before` absent (a cache never filled) reads as reload_all.
ContentChanges content_changes(const std::optional<ContentGeneration>& before, const ContentGeneration& now);

// Reads generations for the caches of one store. Thread-safe; read() may run
// on many threads at once (each on its own connection).
class ContentWatch {
 public:
  explicit ContentWatch(std::shared_ptr<ConnPool> pool) : pool_(std::move(pool)) {}
  ContentWatch(const ContentWatch&) = delete;
  ContentWatch& operator=(const ContentWatch&) = delete;

  // The generation as `conn` sees it now: one statement on a tracked file.
  // `conn` must not be inside a transaction that wrote to watched tables
  // (the caches read committed rows). Errors are the database's.
  Result<ContentGeneration> read(Connection& conn);

  // Times a read found the file untracked (tests).
  std::uint64_t untracked_reads() const;

 private:
  Result<bool> tracked(Connection& conn, std::int64_t schema_version);

  std::shared_ptr<ConnPool> pool_;
  mutable std::mutex mu_;
  // Whether the triggers are in place, as last checked, and under which schema cookie.
  std::optional<std::pair<std::int64_t, bool>> tracked_at_;
  Connection untracked_conn_;  // opened on first need
  std::uint64_t untracked_reads_ = 0;
};

// Creates the table, its 'file' row and the triggers when any is missing.
// Returns false, writing nothing, when they are all in place; a read-only
// database is left as it is (untracked). Runs in its own immediate
// transaction. Errors are the database's.
Result<bool> install_content_generation(Connection& conn);

// Gives the database on `conn` a new file token, so that caches built from
// any other copy of it reload everything. Errors are the database's.
Status mark_content_replaced(Connection& conn);

}  // namespace quorvane::store
