/*
 * Drives run_link against throwaway databases and checks the exact text written to an in-memory
 * stream. An empty database fails after exactly the header lines. A database holding only a closed
 * edge prints all-zero counters and the no-chains note. Five five-hop error chains print a
 * three-by-three sample with hop text cut at 50 bytes. Each test fills its database inside a
 * block, so that store is closed before run_link opens the file again.
 */
#include "cli/commands/link.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/mem_stream.h"
#include "tests/support/store_fixture.h"
#include "tests/support/temp_dir.h"

namespace quorvane::cli {
namespace {

using test::MemStream;
using test::TempDir;

// A path with no file yet reads as a database with 0 edges, and the failure comes before any
// linking.
TEST(LinkCommandTest, AnEmptyDatabasePrintsTheHeaderThenFails) {
  TempDir dir;
  const std::string db = dir.file("empty.db");
  MemStream out;
  Status st = run_link(db, out);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().chain(), "No edges. Run `extract` or `reasoning` first.");
  // The output stops at the blank line: no linker counters are printed once the command has
  // failed.
  EXPECT_EQ(out.text(), "=== Causal Chain Linker ===\nDB: " + db + " (0 edges before linking)\n\n");
}

// The single edge is closed (valid_to = 5): the linker scans nothing and adds nothing, so the
// total stays 1 and no chain is found.
TEST(LinkCommandTest, OnlyClosedEdgesGiveZeroCountersAndTheChainCheck) {
  TempDir dir;
  const std::string db = dir.file("closed.db");
  {
    auto store = store::CausalStore::open(db);
    ASSERT_TRUE(store.ok());
    test::insert_edge(*store, {.from_id = "d1", .from_text = "deploy", .to_id = "o1", .to_text = "error",
                                  .valid_to = 5});
  }
  MemStream out;
  Status st = run_link(db, out);
  ASSERT_TRUE(st.ok()) << st.error().chain();
  EXPECT_EQ(out.text(), "=== Causal Chain Linker ===\nDB: " + db +
                            " (1 edges before linking)\n\n"
                            "=== Linking complete ===\n"
                            "  Edges scanned:          0\n"
                            "  Temporal links found:   0\n"
                            "  Text-overlap links:     0\n"
                            "  Self-loops skipped:     0\n"
                            "  Bridge edges created:   0\n"
                            "\nTotal edges after linking: 1\n"
                            "\n=== Multi-hop chain check ===\n"
                            "No multi-hop chains found yet.\n"
                            "(This is expected if the session didn't have failure→fix→test sequences.)\n");
}

TEST(LinkCommandTest, ChainSamplesShowThreeChainsOfThreeHopsCutAt50Bytes) {
  TempDir dir;
  const std::string db = dir.file("chains.db");
  {
    auto store = store::CausalStore::open(db);
    ASSERT_TRUE(store.ok());
    // Five chains of five hops each ending in an error; the causes are 49
    // ASCII bytes and a two-byte "é", so a cut at 50 bytes drops the "é".
    const std::string cause(49, 'c');
    for (int c = 0; c < 5; ++c) {
      for (int h = 0; h < 5; ++h) {
        // Edge h of chain c runs from node n{c}_{h+1} to node n{c}_{h}. Each chain is therefore
        // n{c}_5 → … → n{c}_0, where n{c}_0 holds the text "error". The effect text repeats the
        // cause text of the next edge down, so every node keeps one text.
        const std::string from = fmt::format("n{}_{}", c, h + 1), to = fmt::format("n{}_{}", c, h);
        test::insert_edge(*store, {.from_id = from, .from_text = cause + "é" + std::to_string(h + 1), .to_id = to,
                                      .to_text = h == 0 ? "error" : cause + "é" + std::to_string(h),
                                      .confidence = 0.9});
      }
    }
  }
  MemStream out;
  ASSERT_TRUE(run_link(db, out).ok());
  const std::string text = out.text();
  // Only the part from the chain-check header on is compared, leaving the linker counters
  // unchecked.
  const std::string tail = text.substr(text.find("=== Multi-hop chain check ===\n"));
  // Every hop prints the 49 'c' bytes alone: the cut drops the "é" and the digit after it.
  const std::string hops = "    hop 1: " + std::string(49, 'c') + "\n    hop 2: " + std::string(49, 'c') +
                           "\n    hop 3: " + std::string(49, 'c') + "\n";
  // Every chain of 2 to 5 hops of every start: 4 x 5 = 20.
  EXPECT_EQ(tail, "=== Multi-hop chain check ===\nFound 20 chains! Sample:\n"
                  "  Chain 1: 5 hops\n" + hops + "  Chain 2: 5 hops\n" + hops + "  Chain 3: 5 hops\n" + hops);
}

}  // namespace
}  // namespace quorvane::cli
