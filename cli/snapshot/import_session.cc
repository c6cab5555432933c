#include "cli/snapshot/import_session.h"

#include <fmt/format.h>

#include <thread>

namespace quorvane::snapshot {
namespace {

// Page cache of the import connection, in KiB (SQLite's negative form):
// enough to keep the indexes of a large store in memory; pages are only
// allocated as they are read.
constexpr std::int64_t kImportCacheKiB = 256 * 1024;

}  // namespace

ImportSession::~ImportSession() { finish_after_error(); }

Result<store::Connection*> ImportSession::conn() {
  if (!conn_) {
    QV_ASSIGN(store::PooledConn c, store_.conn());
    QV_ASSIGN(std::int64_t cache_size, c->query_int64("PRAGMA cache_size"));
    QV_TRY(c->exec(fmt::format("PRAGMA cache_size = {}", -kImportCacheKiB)));
    saved_cache_size_ = cache_size;
    conn_.emplace(std::move(c));
  }
  store::Connection& c = conn_->get();
  if (!in_batch_) {
    if (write_ && committed_) {
      const auto free_for = std::chrono::steady_clock::now() - *committed_;
      if (free_for < kWriterGap) std::this_thread::sleep_for(kWriterGap - free_for);
    }
    // IMMEDIATE takes the write lock now (waiting up to the busy timeout): a
    // deferred transaction that read first could not upgrade once another
    // connection had written.
    QV_TRY(c.exec(write_ ? "BEGIN IMMEDIATE" : "BEGIN"));
    in_batch_ = true;
    records_ = 0;
    opened_ = std::chrono::steady_clock::now();
    // data_version moves when another connection commits; our own commits
    // leave it alone.
    QV_ASSIGN(std::int64_t version, c.query_int64("PRAGMA data_version"));
    if (version != data_version_) ++epoch_;
    data_version_ = version;
  }
  return &c;
}

Status ImportSession::record_done() {
  if (!in_batch_) return {};
  if (++records_ < kBatchRecords && std::chrono::steady_clock::now() - opened_ < kBatchTime) return {};
  return end_batch();
}

Status ImportSession::end_batch() {
  if (!in_batch_) return {};
  in_batch_ = false;
  // A statement error may have ended the transaction already (SQLite rolls
  // back on some I/O and memory errors); there is nothing to commit then.
  if (!conn_->get().in_transaction()) return {};
  Status st = conn_->get().exec("COMMIT");
  committed_ = std::chrono::steady_clock::now();
  return st;
}

void ImportSession::release() {
  if (!conn_) return;
  if (saved_cache_size_) {
    (void)conn_->get().exec(fmt::format("PRAGMA cache_size = {}", *saved_cache_size_));
  }
  conn_.reset();  // a transaction left open is rolled back as it goes back
}

Status ImportSession::finish() {
  Status st = end_batch();
  release();
  return st;
}

void ImportSession::finish_after_error() {
  if (conn_) (void)end_batch();
  release();
}

}  // namespace quorvane::snapshot
