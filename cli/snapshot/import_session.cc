#include "cli/snapshot/import_session.h"

namespace quorvane::snapshot {

ImportSession::~ImportSession() { finish_after_error(); }

Result<store::Connection*> ImportSession::conn() {
  if (conn_) return &conn_->get();
  QV_ASSIGN(store::PooledConn c, store_.conn());
  // IMMEDIATE takes the write lock up front (waiting up to the busy
  // timeout): a deferred transaction that read first could not upgrade
  // once another connection had written.
  if (write_) QV_TRY(c->exec("BEGIN IMMEDIATE"));
  conn_.emplace(std::move(c));
  records_ = 0;
  opened_ = std::chrono::steady_clock::now();
  return &conn_->get();
}

Status ImportSession::record_done() {
  if (!conn_) return {};
  if (++records_ < kBatchRecords && std::chrono::steady_clock::now() - opened_ < kBatchTime) return {};
  return commit_and_release();
}

Status ImportSession::finish() { return commit_and_release(); }

void ImportSession::finish_after_error() { (void)commit_and_release(); }

Status ImportSession::commit_and_release() {
  if (!conn_) return {};
  Status st;
  // A statement error may have ended the transaction already (SQLite rolls
  // back on some I/O and memory errors); there is nothing to commit then.
  if (write_ && conn_->get().in_transaction()) st = conn_->get().exec("COMMIT");
  conn_.reset();  // a transaction left open is rolled back as it goes back
  return st;
}

}  // namespace quorvane::snapshot
