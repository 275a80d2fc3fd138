#!/usr/bin/env bash
# Prints the folder include graph of the program's source tree, one arrow a line ("app -> ui 6":
# six includes of ui/ headers in app/), then the circles: each group of folders that reach one
# another through the arrows, and each pair of folders that include one another directly.
# The folders and their layers are those of cmake/Layers.cmake, which the build checks.
#   bash scripts/include-graph.sh [TREE]     (default: this repository)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
tree=$(cd "${1:-$here}" && pwd)

arrows=$(cmake -DSOURCE_DIR="$tree" -DMODE=graph -P "$here/cmake/Layers.cmake" 2>&1)
echo "$arrows"
python3 -c '
import sys
edges = {}
for line in sys.stdin:
    parts = line.split()
    if len(parts) >= 3 and parts[1] == "->":
        edges.setdefault(parts[0], set()).add(parts[2])
def reach(start):
    seen, todo = set(), [start]
    while todo:
        for nxt in edges.get(todo.pop(), ()):
            if nxt not in seen:
                seen.add(nxt)
                todo.append(nxt)
    return seen
reached = {folder: reach(folder) for folder in edges}
groups = {tuple(sorted({f} | {g for g in reached[f] if f in reached.get(g, ())})) for f in edges if f in reached[f]}
pairs = sorted((a, b) for a in edges for b in edges[a] if a < b and a in edges.get(b, ()))
if not groups:
    print("circles: none")
for group in sorted(groups):
    print("circle: " + " ".join(group))
for a, b in pairs:
    print("  both ways: %s <-> %s" % (a, b))
' <<<"$arrows"
