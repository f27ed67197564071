#!/usr/bin/env bash
# Times QuickPack (torvan-cli, "rewrite by new database", local embedded engine) beside the plain
# gbak pair it replaces (gbak -b, then gbak -c into a new file) on copies of the same database,
# alternating the two in each round, and prints the ratio of the medians.
# Usage: run.sh TORVAN_CLI [WORKDIR] [ROUNDS] [ROWS]
set -euo pipefail

cli="$(realpath "${1:?usage: run.sh TORVAN_CLI [WORKDIR] [ROUNDS] [ROWS]}")"
work="$(realpath -m "${2:-$(dirname "$cli")/bench-quickpack}")"
rounds="${3:-3}"
rows="${4:-1000000}"
here="$(cd "$(dirname "$0")" && pwd)"
gbak="${GBAK:-gbak}"
export ISC_USER="${ISC_USER:-SYSDBA}"
export ISC_PASSWORD="${ISC_PASSWORD:-plumbfern}"

mkdir -p "$work"
source="$work/source.fdb"
if [ ! -f "$source" ]; then
    "$here/make_database.sh" "$source" "$rows"
fi
echo "database: $source ($(stat -c %s "$source") bytes)"

now() { date +%s.%N; }
elapsed() { echo "$2 - $1" | bc; }
median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }

gbak_times=()
qp_times=()
for round in $(seq 1 "$rounds"); do
    # The pair of gbak runs on one copy.
    cp "$source" "$work/gbak.fdb"
    rm -f "$work/gbak.fbk" "$work/gbak-new.fdb"
    sync
    t0=$(now)
    "$gbak" -b "$work/gbak.fdb" "$work/gbak.fbk"
    "$gbak" -c "$work/gbak.fbk" "$work/gbak-new.fdb"
    t1=$(now)
    gbak_times+=("$(elapsed "$t0" "$t1")")

    # QuickPack on another copy.
    cp "$source" "$work/qp.fdb"
    sync
    t0=$(now)
    "$cli" quickpack "$work/qp.fdb" --original rewrite >"$work/quickpack.log"
    t1=$(now)
    qp_times+=("$(elapsed "$t0" "$t1")")
    printf 'round %d: gbak -b + gbak -c %.2f s, QuickPack %.2f s\n' "$round" "${gbak_times[-1]}" "${qp_times[-1]}"
done

g=$(printf '%s\n' "${gbak_times[@]}" | median)
q=$(printf '%s\n' "${qp_times[@]}" | median)
echo "sizes: source $(stat -c %s "$source"), gbak result $(stat -c %s "$work/gbak-new.fdb"), QuickPack result $(stat -c %s "$work/qp.fdb")"
printf 'median gbak -b + gbak -c: %.2f s\nmedian QuickPack:         %.2f s\nratio QuickPack / gbak:   %.3f\n' \
    "$g" "$q" "$(echo "$q / $g" | bc -l)"
rm -f "$work/gbak.fdb" "$work/gbak.fbk" "$work/gbak-new.fdb" "$work/qp.fdb"
