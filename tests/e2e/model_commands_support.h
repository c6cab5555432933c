// Shared set-up of the end-to-end tests of the model-backed commands: a home
// directory, a database, the fake model service, and the environment that
// points the built program at both.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/store/store.h"
#include "tests/e2e/quorvane_process.h"
#include "tests/support/fake_model_server.h"
#include "tests/support/files.h"

namespace quorvane::test {

class ModelCommandTest : public ::testing::Test {
 protected:
  std::string db() const { return home_.file("mem/q.db"); }

  // The program's environment: the model settings name the fake server
  // (chat model "chat-m", embedding model "embed-m"); the database is db().
  EnvChanges env(EnvChanges extra = {}) const {
    EnvChanges e = {{"QUORVANE_LLM_API", server_.base_url()},
                    {"QUORVANE_LLM_KEY", "test-key"},
                    {"QUORVANE_LLM_MODEL", "chat-m"},
                    {"QUORVANE_EMBED_MODEL", "embed-m"},
                    {"QUORVANE_DB", db()},
                    {"no_proxy", "127.0.0.1"},
                    {"NO_PROXY", "127.0.0.1"}};
    for (auto& x : extra) e.push_back(std::move(x));
    return clean_env(home_.path(), std::move(e));
  }

  // The environment without any model settings.
  EnvChanges env_without_model() const { return clean_env(home_.path(), {{"QUORVANE_DB", db()}}); }

  store::CausalStore open_store() const {
    std::filesystem::create_directories(std::filesystem::path(db()).parent_path());
    auto s = store::CausalStore::open(db());
    EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error().chain());
    return std::move(s).value();
  }

  // Records decision -> outcome and returns the edge id.
  std::int64_t add_edge(const store::CausalStore& s, std::string_view decision, std::string_view outcome,
                        double confidence = 0.5, std::int64_t event_time = 1'700'000'000,
                        std::optional<std::string_view> tag = std::nullopt) const {
    store::DecisionInput in;
    in.decision = decision;
    in.outcome = outcome;
    in.confidence = confidence;
    in.event_time = event_time;
    in.task_tag = tag;
    in.discovered_by = "rule";
    auto r = s.record_decision_full(in);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().chain());
    return r.ok() ? r->edge_id : 0;
  }

  // The first column of the first row of `sql` on the database, as text.
  std::string q(std::string_view sql) const { return query_text(db(), sql); }

  std::string file(std::string_view name, std::string_view content) const {
    const std::string path = home_.file(name);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    write_file(path, content);
    return path;
  }

  TempDir home_;
  FakeModelServer server_;
};

// One Claude Code log line holding an assistant text.
inline std::string claude_text_line(std::string_view text) {
  return std::string(R"({"type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":")") +
         std::string(text) + "\"}]}}\n";
}

}  // namespace quorvane::test
