// Writes the seeded fixture memory (or, with --scaled N, a synthetic memory
// of N edges) into a new database file and prints what it holds as one JSON
// object: the browser test of the wiki page and the command benchmarks use it.
//
//   quorvane_fixture_db PATH [--scaled EDGES]
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "tests/support/fixture_db.h"

int main(int argc, char** argv) {
  using namespace quorvane;
  if (argc != 2 && !(argc == 4 && std::string(argv[2]) == "--scaled")) {
    std::fprintf(stderr, "usage: %s PATH [--scaled EDGES]\n", argv[0]);
    return 2;
  }
  const std::string path = argv[1];
  if (std::filesystem::exists(path)) {
    std::fprintf(stderr, "%s exists already\n", path.c_str());
    return 1;
  }
  auto store = store::CausalStore::open(path);
  if (!store.ok()) {
    std::fprintf(stderr, "open %s: %s\n", path.c_str(), store.error().chain().c_str());
    return 1;
  }
  const Status seeded = argc == 4 ? test::seed_scaled_memory(*store, std::strtoll(argv[3], nullptr, 10))
                                  : test::seed_fixture_memory(*store);
  if (!seeded.ok()) {
    std::fprintf(stderr, "seed: %s\n", seeded.error().chain().c_str());
    return 1;
  }
  auto n = test::count_fixture(*store);
  if (!n.ok()) {
    std::fprintf(stderr, "count: %s\n", n.error().chain().c_str());
    return 1;
  }
  fmt::print("{{\"chunks\":{},\"live_edges\":{},\"closed_edges\":{},\"live_facts\":{},\"closed_facts\":{},"
             "\"live_edge_nodes\":{}}}\n",
             n->chunks, n->live_edges, n->closed_edges, n->live_facts, n->closed_facts, n->live_edge_nodes);
  return 0;
}
