// Test helper: writes session_logs rows directly, for distillation tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/store/embeddings.h"
#include "core/store/store.h"

namespace quorvane::distill::testing {

// One session_logs row. Its defaults are a user turn at event time 1'700'000'000 with no vector.
struct TurnRow {
  std::int64_t session_id = 0;
  std::int64_t turn_index = 0;
  std::string speaker = "user";
  std::string text;
  std::int64_t event_time = 1'700'000'000;
  std::optional<std::vector<float>> embedding;
  std::optional<std::vector<std::uint8_t>> raw_embedding;  // written instead of `embedding` when set
  std::optional<std::int64_t> distilled_at;
};

// The row id is "session:turn", for example "7:0", so adding the same pair twice hits the same id.
// A failing ASSERT here returns only from this helper, not from the calling test.
inline void add_turn(const store::CausalStore& store, const TurnRow& t) {
  auto c = store.conn();
  ASSERT_TRUE(c.ok());
  auto st = c->get().prepare(
      "INSERT INTO session_logs (id, session_id, turn_index, speaker, text, event_time, embedding, distilled_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
  ASSERT_TRUE(st.ok());
  st->bind_all(std::to_string(t.session_id) + ":" + std::to_string(t.turn_index), t.session_id, t.turn_index,
               t.speaker, t.text, t.event_time);
  // raw_embedding is written as it stands, bypassing embedding_to_blob, so tests can store
  // malformed blobs. It takes precedence over `embedding`. With neither set, the column is NULL.
  if (t.raw_embedding) {
    st->bind_blob(7, *t.raw_embedding);
  } else if (t.embedding) {
    st->bind_blob(7, store::embedding_to_blob(*t.embedding));
  } else {
    st->bind_null(7);
  }
  st->bind(8, t.distilled_at);
  auto run = st->run();
  ASSERT_TRUE(run.ok()) << run.error().what();
}

}  // namespace quorvane::distill::testing
