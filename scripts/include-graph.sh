#!/usr/bin/env bash
# Prints the folder include graph of the program's source tree, one arrow a line ("app -> ui 6":
# six includes of ui/ headers in app/), then every circle of folders that the arrows close.
# The folders and their layers are those of cmake/Layers.cmake, which the build checks.
#   bash scripts/include-graph.sh [TREE]     (default: this repository)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
tree=$(cd "${1:-$here}" && pwd)

arrows=$(cmake -DSOURCE_DIR="$tree" -DMODE=graph -P "$here/cmake/Layers.cmake" 2>&1)
echo "$arrows"

# tsort names the folders of each loop it has to break, in the arrows' order: one circle each.
circles=$(awk '{ print $1, $3 }' <<<"$arrows" | tsort 2>&1 >/dev/null |
            awk '/input contains a loop/ { if (c) print c; c = ""; next }
                 { sub(/^tsort: /, ""); c = c (c ? " -> " : "") $0 }
                 END { if (c) print c }' | awk '{ print "  " $0 " -> " $1 }') || true
if [[ -n "$circles" ]]; then
  echo "circles:"
  echo "$circles"
else
  echo "circles: none"
fi
