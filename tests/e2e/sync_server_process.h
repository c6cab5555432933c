// A `quorvane http` sync server for end-to-end tests of the sync commands:
// the built program on 127.0.0.1 with an ephemeral port, its own database
// and sync root in a scratch directory, and a known admin token. Stopped
// (killed and reaped) when the object goes away.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "tests/e2e/quorvane_process.h"

namespace quorvane::test {

inline constexpr const char* kTestAdminToken = "admin-e2e-secret";

// The variables of the sync credentials, unset, so that the developer's own
// environment never reaches a test.
inline EnvChanges without_sync_tokens(EnvChanges extra = {}) {
  EnvChanges env = {{"QUORVANE_ADMIN_TOKEN", std::nullopt},
                    {"QUORVANE_HTTP_AUTH_TOKEN", std::nullopt},
                    {"QUORVANE_AGENT_ID", std::nullopt},
                    {"QUORVANE_SYNC_ROOT", std::nullopt},
                    {"QUORVANE_TOKENS_FILE", std::nullopt},
                    {"no_proxy", "127.0.0.1"},
                    {"NO_PROXY", "127.0.0.1"}};
  for (auto& e : extra) env.push_back(std::move(e));
  return env;
}

class SyncServerProcess {
 public:
  SyncServerProcess()
      : process_(quorvane_binary(),
                 {{"http", "--host", "127.0.0.1", "--port", "0"},
                  clean_env(dir_.path(), without_sync_tokens({{"QUORVANE_DB", dir_.file("server.db")},
                                                              {"QUORVANE_SYNC_ROOT", dir_.file("sync")},
                                                              {"QUORVANE_ADMIN_TOKEN", kTestAdminToken}}))}) {
    const std::string marker = "Listening on http://127.0.0.1:";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      const std::string err = process_.stderr_text();
      const auto at = err.find(marker);
      if (at != std::string::npos && err.find('/', at + marker.size()) != std::string::npos) {
        port_ = static_cast<std::uint16_t>(std::stoi(err.substr(at + marker.size())));
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "sync server did not start:\n" << process_.stderr_text();
  }

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:{port}"
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The storage root: agents/<id>/token, objects and refs.
  std::string sync_root() const { return dir_.file("sync"); }

 private:
  TempDir dir_;
  Subprocess process_;
  std::uint16_t port_ = 0;
};

}  // namespace quorvane::test
