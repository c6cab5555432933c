/*
 * Holds the two fixed help texts as raw string literals. Each function returns a string_view onto
 * its literal, which has static storage, so the view stays valid for the whole program.
 */
#include "cli/lib/usage.h"

namespace quorvane::cli {

// Every line ends with a newline, the last one too.
std::string_view main_usage_text() {
  // The text starts right after R"( so it has no leading blank line. The closing )" stands on a
  // line of its own, which gives the last line its newline. Being a raw literal, nothing inside is
  // an escape sequence, so the text prints exactly as typed, em dash included. The columns are
  // aligned by hand with spaces, and any added or removed line changes the line count stated for
  // this text.
  return R"(quorvane — CLI and MCP server

Usage: quorvane [COMMAND] [ARGS]

Server modes (default: MCP over stdio):
  (no args)              MCP server via stdio
  http [--port N] [--host H]  MCP server over HTTP
                           (set QUORVANE_HTTP_AUTH_TOKEN to
                            protect /metrics and /debug/*)

Configuration:
  setconfig K=V [K=V...] write config keys (empty value deletes)
  getconfig             list configured values (*_KEY / *_TOKEN masked)
  config-path           print the config file path

Extraction & maintenance:
  extract <session-dir>   one-shot extraction from session logs
  judge <session-dir>    extract + LLM judge
  reasoning <session-dir> extract reasoning-level decisions via LLM
  distill <session.json|dir> [--dry-run]  LLM distill into all memory layers
  link                   connect flat decisions into multi-hop chains
  sleep [--db P] [--dry-run]   offline consolidation cycle
  restore <edge_id> [--db P]   roll back a supersession
  novelty <decision> <actual> [--mode entropy|prediction_gap|hybrid]
  migrate [--db P]       schema migration check
  embed [--db P] [--limit N]   backfill edge embeddings
  polarity [--db P] [--limit N]  backfill outcome polarity
  resolve-updates        LLM update-resolver for falsified lessons
  refute                 graph-structural refutation on all edges
  drift [--json] [--days N]  long-horizon drift report (bias/trend/propagation)
  stats [--db P]         store overview (size, layers, recency)

Share & export:
  export <file.jsonl>    share quorvane across agents
  import <file.jsonl>    import shared quorvane
  wiki [--out dir] [--format obsidian|html]  export as vault/HTML graph

Memory git sync (snapshot versioning + cross-location sync):
  commit -m <msg>       snapshot the whole store: edges, meta edges, facts
                         (incl. invalidated; originals kept, no redact)
  log [--oneline]       walk the commit chain (no DB open)
  push [<remote|path>]  upload local commits (fast-forward checked)
  pull [<remote|path>]  import remote commits (idempotent)
  clone <path|remote>   fresh DB from a remote + set origin
  checkout <hash|HEAD|HEAD~N>  hard-reset DB to a snapshot
  remote add|list|remove <name> [<path>]  named remotes
  cloud register <agent_id> <server-url>  mint agent token + save remote
  cloud list <server-url>                 list registered agents
  cloud revoke <agent_id> <server-url>    revoke agent token
  session-commit [<session>] [--push R]    snapshot + push a session's
                                          lessons (auto-commit hook)
    (state in <db>.qv/; commits are sha256 content-addressed)

Benchmarks:
  bench-compaction       compaction-degradation bench
  bench-agent            ablation with/without quorvane
  bench-tokens           token-efficiency benchmark

DB: $QUORVANE_DB, default ~/.local/share/quorvane/quorvane.db
)";
}

// No newline after the last line: the caller adds one.
std::string_view config_usage_text() {
  // The closing )" follows the last line directly, which is why no newline ends it. A line added
  // at the end keeps that only if it too ends right before )".
  return R"(quorvane — config management
USAGE:
  quorvane setconfig KEY=VALUE [KEY=VALUE...]   write config keys (empty VALUE deletes)
  quorvane getconfig                            list configured values (*_KEY / *_TOKEN masked)
  quorvane config-path                          print the config file path
Config file: $QUORVANE_CONFIG or ~/.local/share/quorvane/config.json
Process env vars always override the file.)";
}

}  // namespace quorvane::cli
