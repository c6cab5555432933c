/*
 * Generates the shared synthetic benchmark data. word maps a number to a pseudo-word, and TextGen
 * draws skewed word ranks from its own Mersenne Twister to build texts. fill writes edges, chunks,
 * facts, co-occurrence and meta edges in one transaction. new_corpus wraps fill in a temporary
 * database file, and corpus caches one such file per size for the whole process. Every TextGen
 * starts from the same seed, so each fill draws from the same sequence.
 */
#include "bench/corpus.h"

#include <fmt/format.h>

#include <map>
#include <optional>

namespace quorvane::bench {

std::string word(int i) {
  // i is written in base 20, lowest digit first, with one syllable per digit: 0 gives kax, 20
  // gives kalox and 21 gives lolox. i must be non-negative, because a negative i gives a negative
  // index. No syllable is a prefix of another, so distinct numbers give distinct words.
  static constexpr const char* kSyllables[] = {"ka",  "lo",  "mi",  "ne",  "ru",  "sa",  "ti",  "vo",  "ze",  "pa",
                                               "qui", "dor", "fen", "gal", "hub", "jin", "wex", "yor", "bli", "cra"};
  std::string out;
  do {
    out += kSyllables[i % 20];
    i /= 20;
  } while (i > 0);
  // No syllable starts with x, so this ending keeps any word from being a prefix of another word.
  return out + "x";
}

int TextGen::rank() {
  const double u = std::uniform_real_distribution<double>(0.0, 1.0)(rng);
  // Cubing a uniform u in [0, 1) piles ranks near 0. u = 0.5 gives rank 2500, so half of all draws
  // fall below 2500 of the 20000; u = 0.9 gives 14580.
  return static_cast<int>(kVocabulary * u * u * u);
}

std::string TextGen::text(int words) {
  std::string out;
  for (int i = 0; i < words; ++i) {
    // Words are joined by single spaces, and zero words give an empty string.
    if (i) out += ' ';
    out += word(rank());
  }
  return out;
}

void fill(store::Connection& c, int edges) {
  // A fresh TextGen starts from seed 42, so each fill draws the same sequence.
  TextGen gen;
  (void)c.exec("BEGIN");
  auto chunk = c.prepare("INSERT INTO chunks (id, text, created_at) VALUES (?1, ?2, ?3)");
  auto edge = c.prepare(
      "INSERT INTO causal_edges (from_id, to_id, relation, confidence, discovered_by, event_time, discovered_at, "
      "valid_to, task_tag) VALUES (?1, ?2, ?3, ?4, 'bench', ?5, ?5, ?6, ?7)");
  static constexpr const char* kRelations[] = {"caused", "caused", "caused", "enabled", "prevented", "no_effect"};
  for (int i = 0; i < edges; ++i) {
    // Each edge gets its own second, counting up from 1'700'000'000, and both of its chunks share
    // that time.
    const std::int64_t t = 1'700'000'000 + i;
    const std::string d = fmt::format("d{}", i), o = fmt::format("o{}", i);
    chunk->bind_all(d, "decided to " + gen.text(5 + gen.pick(6)), t);
    (void)chunk->run();
    chunk->reset();
    chunk->bind_all(o, "outcome " + gen.text(5 + gen.pick(8)), t);
    (void)chunk->run();
    chunk->reset();
    std::optional<std::int64_t> valid_to;
    // One edge in twenty is closed ten seconds after its event time.
    if (gen.pick(20) == 0) valid_to = t + 10;
    std::optional<std::string> tag;
    if (gen.pick(10) < 7) tag = fmt::format("task{}", gen.pick(50));
    // Half of the relations are caused (three of six entries), and confidence runs from 0.3 to
    // 0.993.
    edge->bind_all(d, o, kRelations[gen.pick(6)], 0.3 + 0.7 * gen.pick(100) / 100.0, t, valid_to, tag);
    (void)edge->run();
    edge->reset();
  }
  auto fact = c.prepare(
      "INSERT OR IGNORE INTO agent_facts (key, value, scope, confidence, created_at, updated_at) "
      "VALUES (?1, ?2, ?3, ?4, 1, 1)");
  // Fact keys are single skewed rank words and repeat often; OR IGNORE drops any row the table's
  // constraints reject instead of failing.
  for (int i = 0; i < edges / 10; ++i) {
    const int s = gen.pick(4);
    // One scope draw in four gives a task scope of the form task:taskN, with N below 50.
    const std::string scope = s == 0   ? "user"
                              : s == 1 ? "agent"
                              : s == 2 ? "session"
                                       : fmt::format("task:task{}", gen.pick(50));
    fact->bind_all(word(gen.rank()), gen.text(3 + gen.pick(4)), scope, 0.5 + gen.pick(50) / 100.0);
    (void)fact->run();
    fact->reset();
  }
  auto cooc =
      c.prepare("INSERT OR IGNORE INTO cooccurrence_edges (from_id, to_id, weight, updated_at) VALUES (?1, ?2, ?3, 1)");
  for (int i = 0; i < edges / 20; ++i) {
    // Each row pairs a random decision with a random outcome, usually from different edges. The
    // weight is 0.2 plus 0.05 times 0 to 16, so it runs from 0.2 to 1.0.
    cooc->bind_all(fmt::format("d{}", gen.pick(edges)), fmt::format("o{}", gen.pick(edges)), 0.2 + gen.pick(17) * 0.05);
    (void)cooc->run();
    cooc->reset();
  }
  auto meta = c.prepare(
      "INSERT INTO meta_causal_edges (from_id, to_id, relation, confidence, discovered_at) VALUES (?1, ?2, "
      "'similar_to', 0.6, 1)");
  for (int i = 0; i < edges / 50; ++i) {
    // Meta edges link two random decision chunks and can link a chunk to itself.
    meta->bind_all(fmt::format("d{}", gen.pick(edges)), fmt::format("d{}", gen.pick(edges)));
    (void)meta->run();
    meta->reset();
  }
  (void)c.exec("COMMIT");
}

std::unique_ptr<Corpus> new_corpus(int edges) {
  auto corpus = std::make_unique<Corpus>();
  // The file lives in the corpus's own TempDir.
  corpus->path = corpus->dir.file("graph.db");
  auto store = store::CausalStore::open(corpus->path);
  {
    auto c = store->conn();
    // The enclosing block ends the connection before the store is moved into the corpus.
    fill(c->get(), edges);
  }
  corpus->store = std::make_unique<store::CausalStore>(std::move(*store));
  return corpus;
}

Corpus& corpus(int edges) {
  // Holds one corpus per edge count for the whole process. operator[] makes an empty slot on first
  // use, which is then built. Returned references stay valid because map nodes and the owned
  // Corpus never move.
  static std::map<int, std::unique_ptr<Corpus>> cache;
  auto& slot = cache[edges];
  if (!slot) slot = new_corpus(edges);
  return *slot;
}

}  // namespace quorvane::bench
