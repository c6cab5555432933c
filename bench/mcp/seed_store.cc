// Writes a synthetic memory database for the MCP benchmark: `N` memories,
// of which one in eleven a fact and the rest causal edges (decision and
// outcome chunks), all entered in the token index. Prints, as JSON, a list
// of words that occur in the stored texts, for the benchmark's queries.
//
//   quorvane_mcp_seed PATH MEMORIES
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/corpus.h"
#include "core/store/store.h"

using quorvane::store::CausalStore;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s PATH MEMORIES\n", argv[0]);
    return 2;
  }
  const std::string path = argv[1];
  const long memories = std::strtol(argv[2], nullptr, 10);
  const int edges = static_cast<int>(memories * 10 / 11);  // plus edges / 10 facts
  auto store = CausalStore::open(path);
  if (!store.ok()) {
    std::fprintf(stderr, "open %s: %s\n", path.c_str(), store.error().chain().c_str());
    return 1;
  }
  auto conn = store->conn();
  if (!conn.ok()) return 1;
  auto& c = conn->get();
  quorvane::bench::fill(c, edges);

  // The token index, as the write paths keep it.
  (void)c.exec("BEGIN");
  std::vector<std::pair<std::string, std::string>> docs;
  {
    auto chunks = c.prepare("SELECT id, text FROM chunks");
    while (chunks->step().value_or(false)) docs.emplace_back(chunks->text(0).value(), chunks->text(1).value());
    auto facts = c.prepare("SELECT id, key || ' ' || value FROM agent_facts");
    while (facts->step().value_or(false)) {
      docs.emplace_back(fmt::format("fact:{}", facts->int64(0).value()), facts->text(1).value());
    }
  }
  for (const auto& [id, text] : docs) {
    if (auto s = CausalStore::index_chunk(c, id, text); !s.ok()) {
      std::fprintf(stderr, "index: %s\n", s.error().chain().c_str());
      return 1;
    }
  }
  (void)c.exec("COMMIT");

  std::string words = "[";
  for (int i = 0; i < 200; ++i) {
    if (i) words += ',';
    words += '"' + quorvane::bench::word(i * 37 % 2000) + '"';
  }
  std::printf("%s]\n", words.c_str());
  return 0;
}
