#!/usr/bin/env bash
# scripts/check-layers on small engine trees with one fault each: every fault
# must fail the check and be named; the clean tree must pass.
#
#   tests/check_layers_test.sh CHECK_LAYERS
set -euo pipefail
check=${1:?usage: check_layers_test.sh CHECK_LAYERS}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A tree of three layers: low < mid < top (the root folder).
make_tree() {
    rm -rf "$work/engine" && mkdir -p "$work/engine/low" "$work/engine/mid"
    printf 'low:\nmid: low\n.: low mid\n' >"$work/layers.txt"
    printf '#include <cstdint>\n' >"$work/engine/low/a.h"
    printf '#include "low/a.h"\n#include <sys/stat.h>\n' >"$work/engine/mid/b.h"
    printf '#include "mid/b.h"\n#include "low/a.h"\n' >"$work/engine/top.cpp"
}

failures=0
expect() {  # expect NAME PASS|FAIL TEXT: runs the check on the tree as it stands
    local name=$1 want=$2 text=$3 output status=0
    output=$("$check" "$work/layers.txt" "$work/engine" 2>&1) || status=$?
    if { [ "$want" = PASS ] && [ "$status" -ne 0 ]; } || { [ "$want" = FAIL ] && [ "$status" -ne 1 ]; } ||
        ! grep -qF -- "$text" <<<"$output"; then
        echo "FAILED $name: exit $status, wanted $want with '$text'; output:" >&2
        echo "$output" >&2
        failures=$((failures + 1))
    fi
}

make_tree
expect clean-tree PASS "3 folders, every include within its layers"

make_tree
printf '#include "mid/b.h"\n' >>"$work/engine/low/a.h"
expect upward-include FAIL 'low/a.h:2: "mid/b.h" is in mid/, which low/ does not link'

make_tree
printf 'low: mid\nmid: low\n.: low mid\n' >"$work/layers.txt"
expect cycle FAIL "low links itself through its links (a cycle)"

make_tree
mkdir -p "$work/engine/stray" && printf '\n' >"$work/engine/stray/c.cpp"
expect folder-without-library FAIL "stray/: sources in a folder without a library"

make_tree
printf '#include "a.h"\n' >>"$work/engine/mid/b.h"
expect include-not-by-path FAIL '"a.h" is no engine header'

make_tree
printf '#include <QString>\n' >>"$work/engine/mid/b.h"
expect qt-header FAIL "<QString> is not the standard library's"

make_tree
printf '#include <CLI/CLI.hpp>\n' >>"$work/engine/top.cpp"
expect cli11-header FAIL "<CLI/CLI.hpp> is not the standard library's"

[ "$failures" -eq 0 ] || exit 1
echo "check-layers: 7 cases as expected"
