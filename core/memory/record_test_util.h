// A fresh file database with an engine over it, at a fixed "now", for the
// tests of the recording operations; helpers to read rows back as text and
// to turn the store read-only. Header-only; used by those tests alone.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/memory/engine.h"
#include "core/store/store.h"
#include "core/util/clock.h"
#include "tests/support/fake_model_server.h"
#include "tests/support/fixed_now.h"
#include "tests/support/temp_dir.h"

namespace quorvane::test {

inline constexpr std::int64_t kRecordNow = 1'718'625'600;  // 2024-06-17 12:00:00 UTC
// kRecordNow as the stored rows spell it.
inline const std::string kRecordNowText = std::to_string(kRecordNow);

// No model settings at all: no chat model, no embeddings, no config file.
inline ::quorvane::test::ModelEnv models_off() {
  ::quorvane::test::ModelEnv env;
  env.set("QUORVANE_CONFIG", "/dev/null/quorvane-test-config.json");
  for (const char* name : {"QUORVANE_LLM_API", "QUORVANE_LLM_KEY", "QUORVANE_LLM_MODEL", "QUORVANE_EMBED_API",
                           "QUORVANE_EMBED_KEY", "QUORVANE_EMBED_MODEL", "DEEPSEEK_API_KEY",
                           "QUORVANE_NO_LLM_POLARITY"}) {
    env.unset(name);
  }
  return env;
}

// Every row of `sql` on one line, columns joined by "|", NULL as "NULL".
inline std::vector<std::string> rows_of(const store::CausalStore& store, const std::string& sql) {
  std::vector<std::string> out;
  auto pc = store.conn();
  EXPECT_TRUE(pc.ok());
  if (!pc.ok()) return out;
  auto st = pc->get().prepare(sql);
  EXPECT_TRUE(st.ok()) << (st.ok() ? "" : st.error().what());
  if (!st.ok()) return out;
  for (;;) {
    auto row = st->step();
    EXPECT_TRUE(row.ok()) << (row.ok() ? "" : row.error().what());
    if (!row.ok() || !*row) return out;
    std::string line;
    for (int c = 0; c < st->column_count(); ++c) {
      if (c > 0) line += '|';
      const unsigned char* text = sqlite3_column_text(st->raw(), c);
      line += text ? reinterpret_cast<const char*>(text) : "NULL";
    }
    out.push_back(std::move(line));
  }
}

// Every connection the pool hands out from now on refuses writes, as when
// the database file has become read-only: as many connections as the pool
// keeps idle are checked out together, switched to query-only and given back.
inline void make_read_only(const store::CausalStore& store) {
  std::vector<store::PooledConn> held;
  for (std::size_t i = 0; i < store.pool()->max_idle(); ++i) {
    auto pc = store.conn();
    ASSERT_TRUE(pc.ok());
    ASSERT_TRUE(pc->get().exec("PRAGMA query_only = ON").ok());
    held.push_back(std::move(*pc));
  }
}

// A file database at a fixed "now" and an engine labelled "core" over it.
class RecordMemory {
 public:
  RecordMemory() {
    auto opened = store::CausalStore::open(dir_.file("memory.db"));
    EXPECT_TRUE(opened.ok()) << (opened.ok() ? "" : opened.error().what());
    store_ = std::make_unique<store::CausalStore>(std::move(*opened));
    engine_ = memory::MemoryEngine::create(*store_, "core");
  }

  const store::CausalStore& store() const { return *store_; }
  memory::MemoryEngine& engine() { return *engine_; }
  std::vector<std::string> rows(const std::string& sql) const { return rows_of(*store_, sql); }
  // Every row of `table`, as a count: what a failed call must not have changed.
  std::int64_t count(const std::string& table) const {
    auto r = rows("SELECT COUNT(*) FROM " + table);
    return r.empty() ? -1 : std::stoll(r[0]);
  }

 private:
  FixedNow now_{kRecordNow};
  ::quorvane::test::TempDir dir_;
  std::unique_ptr<store::CausalStore> store_;
  std::shared_ptr<memory::MemoryEngine> engine_;
};

}  // namespace quorvane::test
