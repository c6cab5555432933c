#include "cli/server/tenant_pool.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <system_error>

#include "core/util/log.h"
#include "tests/support/store_fixture.h"
#include "tests/support/temp_dir.h"

namespace quorvane::server {
namespace {

using namespace std::chrono_literals;

struct TenantEvents {
  std::mutex mu;
  std::vector<std::string> list;
  TenantEvents() {
    log::set_capture([this](const log::CapturedEvent& e) {
      if (e.target != "quorvane_cli::tenant") return;
      std::string line = e.message;
      for (const auto& [k, v] : e.fields) {
        if (k == "tenant") line += " " + v;
      }
      std::lock_guard lock(mu);
      list.push_back(line);
    });
  }
  ~TenantEvents() { log::set_capture(nullptr); }
  std::vector<std::string> take() {
    std::lock_guard lock(mu);
    return std::exchange(list, {});
  }
};

std::shared_ptr<TenantPool> make_pool(const std::string& tenant_dir, std::size_t size, TenantTokens tokens = {}) {
  return std::make_shared<TenantPool>(std::move(tokens), tenant_dir, size,
                                      McpTransportSettings{allowed_host_list(std::nullopt)});
}

TEST(TenantPool, DatabaseNames) {
  EXPECT_EQ(tenant_db_path("t", "acme"), "t/acme.724d383f4f6de0f.db");
  EXPECT_EQ(tenant_db_path("t", "a b"), "t/a_b.e63f991904833892.db");
  EXPECT_EQ(tenant_db_path("t", "a_b"), "t/a_b.e6c4a31904f4ad51.db");
  EXPECT_EQ(tenant_db_path("t", "Zo\xC3\xAB/x"), "t/Zo__x.d853cdc8b41203c3.db");
  EXPECT_EQ(tenant_db_path("t", ""), "t/.cbf29ce484222325.db");
}

TEST(TenantPool, OpensOnFirstUseAndEvictsTheLeastRecentlyUsed) {
  test::TempDir dir;
  const std::string tenants = dir.file("tenants");
  TenantEvents events;
  auto pool = make_pool(tenants, 2);

  auto a = pool->acquire("A");
  ASSERT_TRUE(a.ok()) << a.error().chain();
  EXPECT_TRUE(std::filesystem::exists(tenant_db_path(tenants, "A")));
  EXPECT_EQ(events.take(), std::vector<std::string>{"opened tenant memory A"});
  EXPECT_EQ(pool->acquire("A")->get(), a->get());  // open already: same engine, nothing logged
  EXPECT_TRUE(events.take().empty());

  ASSERT_TRUE(pool->acquire("B").ok());
  ASSERT_TRUE(pool->acquire("A").ok());
  ASSERT_TRUE(pool->acquire("C").ok());  // B is the least recently used
  EXPECT_EQ(events.take(), (std::vector<std::string>{"opened tenant memory B", "opened tenant memory C",
                                                     "evicted tenant memory (flushed + dropped) B"}));
  EXPECT_TRUE(pool->is_open("A"));
  EXPECT_FALSE(pool->is_open("B"));
}

TEST(TenantPool, APoolOfOneFlushesTheEvictedTenantOnEveryAlternation) {
  test::TempDir dir;
  const std::string tenants = dir.file("tenants");
  TenantEvents events;
  auto pool = make_pool(tenants, 1);
  {
    auto a = pool->acquire("A");
    ASSERT_TRUE(a.ok());
    test::insert_edge((*a)->store(), {.from_id = "d1", .from_text = "x", .to_id = "o1", .to_text = "y"});
    const std::vector<std::string> keys = {"d1", "o1"};
    (*a)->graph_cache().record_cooccurrence(keys);
  }
  ASSERT_TRUE(pool->acquire("B").ok());
  EXPECT_EQ(test::query_text(tenant_db_path(tenants, "A"), "SELECT COUNT(*) FROM cooccurrence_edges"), "1");
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(pool->acquire("A").ok());
    ASSERT_TRUE(pool->acquire("B").ok());
  }
  const auto logged = events.take();
  ASSERT_EQ(logged.size(), 3u + 2 * 6);  // A opened, B opened with A evicted, then each acquisition opens one and evicts the other
  EXPECT_EQ(logged.back(), "evicted tenant memory (flushed + dropped) A");
  EXPECT_EQ(test::query_text(tenant_db_path(tenants, "A"), "SELECT COUNT(*) FROM causal_edges"), "1");
}

TEST(TenantPool, AFailedOpeningIsNotRemembered) {
  test::TempDir dir;
  const std::string tenants = dir.file("tenants");
  std::ofstream(tenants) << "a file in the way";
  auto pool = make_pool(tenants, 4);
  auto failed = pool->acquire("acme");
  ASSERT_FALSE(failed.ok());
  std::filesystem::remove(tenants);
  EXPECT_TRUE(pool->acquire("acme").ok());
}

TEST(TenantPool, ASlowOpeningHoldsUpNoOtherTenant) {
  test::TempDir dir;
  const std::string tenants = dir.file("tenants");
  std::filesystem::create_directories(tenants);
  // Another process holds the slow tenant's database locked: its opening waits on SQLite.
  sqlite3* blocker = nullptr;
  ASSERT_EQ(sqlite3_open(tenant_db_path(tenants, "slow").c_str(), &blocker), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(blocker, "CREATE TABLE t(x); BEGIN EXCLUSIVE; INSERT INTO t VALUES (1);", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  auto pool = make_pool(tenants, 4);
  auto slow = std::async(std::launch::async, [&] { return pool->acquire("slow"); });
  auto same = std::async(std::launch::async, [&] { return pool->acquire("slow"); });
  std::this_thread::sleep_for(100ms);
  ASSERT_EQ(slow.wait_for(0s), std::future_status::timeout);

  EXPECT_TRUE(pool->acquire("fast").ok());  // not queued behind the slow opening
  EXPECT_EQ(slow.wait_for(0s), std::future_status::timeout);

  sqlite3_exec(blocker, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(blocker);
  auto slow_engine = slow.get();
  auto same_engine = same.get();
  ASSERT_TRUE(slow_engine.ok()) << slow_engine.error().chain();
  ASSERT_TRUE(same_engine.ok());
  EXPECT_EQ(slow_engine->get(), same_engine->get());  // one opening, shared
}

TEST(TenantPool, TheMcpRouteAuthenticatesThenServesTheTenantsEngine) {
  test::TempDir dir;
  const std::string tenants = dir.file("tenants");
  {
    std::ofstream(dir.file("tokens.json")) << R"({"alice-token-0123456789":"alice"})";
  }
  auto pool = make_pool(tenants, 4, load_tenant_tokens(dir.file("tokens.json")).tokens);
  std::vector<memory::MemoryEngine*> served;
  const Router router = tenant_mcp_router(pool, [&](const mcp::McpMessage& m, const std::shared_ptr<memory::MemoryEngine>& e) {
    served.push_back(e.get());
    return std::optional<std::string>(mcp::response_line(m.id_json(), "{}"));
  });
  const auto call = [&](std::string method, std::optional<std::string> auth) {
    HttpRequest r;
    r.method = std::move(method);
    r.set_target("/mcp");
    r.headers = {{"Host", "localhost:9938"}, {"Content-Type", "application/json"}};
    if (auth) r.headers.emplace_back("Authorization", *auth);
    r.body = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})";
    return router.handle(r);
  };

  for (std::optional<std::string> bad : {std::optional<std::string>(), std::optional<std::string>("Basic alice"),
                                         std::optional<std::string>("Bearer nobody"), std::optional<std::string>("Bearer")}) {
    const HttpResponse r = call("POST", bad);
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.body, "unauthorized: missing or unknown bearer token");
    EXPECT_EQ(*r.header("www-authenticate"), "Bearer");
  }
  EXPECT_FALSE(std::filesystem::exists(tenants));  // nothing opened for refused requests

  EXPECT_EQ(call("POST", "bearer    alice-token-0123456789").status, 200);
  EXPECT_EQ(call("GET", "Bearer alice-token-0123456789").status, 405);
  EXPECT_EQ(call("GET", std::nullopt).status, 401);
  ASSERT_EQ(served.size(), 1u);
  EXPECT_EQ(served[0], pool->acquire("alice")->get());

  // A tenant whose database cannot be opened: 500 with the reason.
  auto blocked_pool = make_pool(dir.file("tokens.json"), 4, load_tenant_tokens(dir.file("tokens.json")).tokens);
  const Router blocked = tenant_mcp_router(blocked_pool, [](const mcp::McpMessage&, const std::shared_ptr<memory::MemoryEngine>&) {
    return std::optional<std::string>();
  });
  HttpRequest r;
  r.method = "POST";
  r.set_target("/mcp");
  r.headers = {{"Host", "localhost"}, {"Authorization", "Bearer alice-token-0123456789"}};
  const HttpResponse failed = blocked.handle(r);
  EXPECT_EQ(failed.status, 500);
  // The system's reason alone: the answer names no server path.
  EXPECT_EQ(failed.body, "tenant memory unavailable: " + std::make_error_code(std::errc::not_a_directory).message());
}

}  // namespace
}  // namespace quorvane::server
