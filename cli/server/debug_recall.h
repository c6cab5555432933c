// The recall debug endpoints: GET /debug/recall runs one recall and shows
// its mode, seeds, per-hop counts and ranked hits with their provenance;
// GET /debug/recalls lists the newest rows of the recall audit. Both answer
// 200 with a JSON object (members in ascending byte order, compact), their
// own failures included as {"error": message}. Both do store work: the
// router runs them on the blocking pool.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "cli/server/http_types.h"
#include "core/memory/engine.h"
#include "core/store/store.h"

namespace quorvane::server {

// The `topk` parameter: "+"? digits fitting 64 bits, else 10; then clamped to 1..50.
std::uint64_t parse_topk(const std::string* text);

// GET /debug/recall?query=...&topk=...: one unified recall on `engine` (no
// task tag, no scope), which writes its audit row like any recall.
HttpResponse handle_debug_recall(const std::shared_ptr<memory::MemoryEngine>& engine, std::string_view query_string);

// GET /debug/recalls: {"recalls": [...]} with the newest 100 audit rows of `store`.
HttpResponse handle_debug_recalls(const store::CausalStore& store);

}  // namespace quorvane::server
