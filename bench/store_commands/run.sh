#!/usr/bin/env bash
# Whole-program benchmark of `stats` and `wiki` on a large synthetic memory:
# wall time and peak resident memory of each run (GNU time), and for the
# vault the notes written per second.
#
#   bench/store_commands/run.sh [EDGES]     (default 100000; `make bench-store`)
#
# The memory is written once per size by quorvane_fixture_db --scaled and
# kept under build/release/bench-store/.
set -euo pipefail
cd "$(dirname "$0")/../.."
edges=${1:-100000}
build=build/release
work=$build/bench-store
mkdir -p "$work"
db=$work/memory-$edges.db
if [ ! -f "$db" ]; then
  echo "writing a memory of $edges edges to $db" >&2
  "$build/quorvane_fixture_db" "$db" --scaled "$edges" >/dev/null
fi

# Runs the program once under GNU time; prints "label  wall s  peak MiB".
measure() {
  local label=$1
  shift
  local report=$work/time.txt
  /usr/bin/time -f '%e %M' -o "$report" "$@" >/dev/null
  read -r wall kib <"$report"
  awk -v l="$label" -v w="$wall" -v k="$kib" 'BEGIN { printf "%-22s %8.2f s %9.1f MiB\n", l, w, k / 1024 }'
}

echo "store: $db ($(du -h "$db" | cut -f1)), $(nproc) cores (shared machine)"
measure "stats" "$build/quorvane" stats --db "$db"
rm -rf "$work/wiki-html" "$work/wiki-vault"
measure "wiki (graph.html)" "$build/quorvane" wiki --db "$db" --out "$work/wiki-html"
echo "                       graph.html: $(du -h "$work/wiki-html/graph.html" | cut -f1)"
start=$(date +%s.%N)
measure "wiki (vault)" "$build/quorvane" wiki --db "$db" --format obsidian --out "$work/wiki-vault"
end=$(date +%s.%N)
files=$(find "$work/wiki-vault" -type f | wc -l)
awk -v f="$files" -v s="$start" -v e="$end" 'BEGIN { printf "                       %d files, %.0f files/s\n", f, f / (e - s) }'
