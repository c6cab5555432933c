// ChunkCache: an in-memory mirror of the chunks table that answers the two
// questions every chunk insert asks (which chunks hold exactly this text,
// which stored sparse codes lie within two bits of this one) without reading
// the whole table each time.
//
// The mirror keeps, per chunk row, its rowid, a hash of its text and its
// parsed sparse code. Before each answer it catches up with the database on
// the caller's connection: rows appended since the last look (by any
// connection or process) are read by rowid, and when the newest row it knows
// is gone or changed (deletion, rollback, rowid reuse) it reloads everything.
// Rows rewritten in place or deleted by any writer are seen through the
// store's content generation (content_generation.h), which also reloads
// everything. Every hit is re-read by rowid before it is reported, so
// deleted or rewritten rows never produce an answer; a hit whose row was
// rewritten in place also triggers a reload. Answers therefore match what a
// scan of the table would give.
//
// Thread-safe: one mutex guards the mirror; it is held while the caller's
// connection runs the catch-up reads and is never held while another store
// lock is taken.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/index/content_generation.h"
#include "core/store/index/simhash.h"
#include "core/store/sqlite/sqlite.h"
#include "core/util/error.h"

namespace quorvane::store {

class ChunkCache {
 public:
  // `watch` tells the mirror of rows rewritten in place.
  explicit ChunkCache(std::shared_ptr<ContentWatch> watch) : watch_(std::move(watch)) {}
  ChunkCache(const ChunkCache&) = delete;
  ChunkCache& operator=(const ChunkCache&) = delete;

  // The id of the chunk with exactly `text` that has the smallest created_at
  // (ties: the smaller rowid), or nullopt when none has it. Errors are the
  // database's.
  Result<std::optional<std::string>> oldest_with_text(Connection& conn, std::string_view text);

  // Rowids of the chunks whose text may equal `text` (a superset: callers
  // confirm with "text = ?" in SQL).
  Result<std::vector<std::int64_t>> rowids_maybe_with_text(Connection& conn, std::string_view text);

  // Ids of the chunks with a sparse code and a text of at least 20
  // characters whose code is within Hamming distance 2 of `code`, in rowid
  // order (the order of a table scan). A row of that kind whose id or code is
  // not TEXT fails the call with the column reader's type error.
  Result<std::vector<std::string>> near_duplicates(Connection& conn, SimHash code);

  // Reads the table into the mirror when it holds no row yet (the first look,
  // or after a reset), on `conn`. A writer calls it before it takes the write
  // lock, so that no other writer waits while a large table is read.
  Status warm(Connection& conn);
  // Whether the mirror holds a row (warm() then reads nothing).
  bool warmed();

  // Rows currently mirrored (tests and benchmarks).
  std::size_t size();
  // Times the mirror was dropped and read again (tests).
  std::uint64_t reloads();

 private:
  // A key -> entries multimap: bucket heads plus one chain link per entry,
  // with keys recomputed from the entries (no per-entry key storage).
  class ChainIndex {
   public:
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
    template <class KeyOf>
    void insert(std::uint32_t entry, std::uint64_t key, KeyOf key_of);
    template <class F>
    void for_each(std::uint64_t key, F f) const;
    void clear();

   private:
    static std::size_t bucket(std::uint64_t key, std::size_t mask);
    std::vector<std::uint32_t> heads_;
    std::vector<std::uint32_t> next_;
    std::vector<std::uint32_t> entry_;
  };

  struct Entry {
    std::int64_t rowid = 0;
    std::uint64_t text_hash = 0;
    SimHash code = 0;
    bool has_text = false;  // the text column holds TEXT
    bool near_dup = false;  // eligible for the near-duplicate report, code parsed
    bool dead = false;      // found deleted or rewritten
  };

  static std::uint64_t block(SimHash code, int b);
  Status sync(Connection& conn);
  Status read_rows_after(Connection& conn, std::optional<std::int64_t> after);
  void add(Entry e);
  void reset();

  std::shared_ptr<ContentWatch> watch_;
  std::mutex mu_;
  // The generation the mirror was read under.
  std::optional<ContentGeneration> generation_;
  std::vector<Entry> entries_;
  ChainIndex by_text_;
  ChainIndex by_block_[3];
  // Rows eligible for the near-duplicate report whose id or code is not TEXT.
  std::vector<std::int64_t> bad_rowids_;
  // The newest row read: its rowid, id and text hash.
  std::optional<std::int64_t> last_rowid_;
  std::string last_id_;
  std::uint64_t last_text_hash_ = 0;
  bool last_has_text_ = false;
  std::uint64_t reloads_ = 0;
};

}  // namespace quorvane::store
