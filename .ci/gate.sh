# SPDX-License-Identifier: MIT
# Sourced by the CI scripts: gate(), which runs one gate and prints its
# verdict, and run_gates(), which runs those of .ci/gates for one place.

log=$(mktemp -d)
trap 'rm -rf "$log"' EXIT

# gate NAME [--skip TEST]... COMMAND...: runs COMMAND, its output kept in a
# log that is shown when it fails. The verdict carries ctest's summary and
# names every test that the suite skipped; under CI a skip fails the gate,
# unless it is one of the TESTs that cannot run there. The verdicts of gates
# that COMMAND ran itself are shown above it.
gate() {
    local name=$1 expected=() skipped=() unexpected=() test marked summary nested
    shift
    while [ "$1" = --skip ]; do
        expected+=("$2")
        shift 2
    done
    local start=$SECONDS
    if ! "$@" >"$log/$name" 2>&1 </dev/null; then
        cat "$log/$name"
        echo "FAIL $name ($((SECONDS - start)) s)"
        exit 1
    fi
    nested=$(grep -E '^ *(PASS|FAIL) ' "$log/$name" || true)
    [ -z "$nested" ] || printf '%s\n' "$nested" | sed 's/^/  /'
    summary=$(grep -E '^[0-9]+% tests passed' "$log/$name" | tail -n 1 || true)
    [ -z "$nested" ] || summary=""
    mapfile -t skipped < <(sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (Skipped)$/\1/p' "$log/$name")
    # Each skip shows twice in ctest's output, as it runs and in its list of
    # tests that did not run: a list that misses one would hide it.
    marked=$(grep -c '\*\*\*Skipped' "$log/$name" || true)
    if [ -z "$nested" ] && [ "$marked" -ne ${#skipped[@]} ]; then
        echo "FAIL $name ($((SECONDS - start)) s): $marked tests skipped, but ${#skipped[@]} named"
        exit 1
    fi
    for test in "${skipped[@]}"; do
        [[ " ${expected[*]} " == *" $test "* ]] || unexpected+=("$test")
    done
    if [ ${#unexpected[@]} -gt 0 ] && [ "${CI:-}" = true ]; then
        grep -B2 -A2 -E 'Skipped|SKIPPED' "$log/$name" || true
        echo "FAIL $name ($((SECONDS - start)) s): skipped ${unexpected[*]}"
        exit 1
    fi
    echo "PASS $name ($((SECONDS - start)) s)${summary:+: $summary}${skipped[*]:+; skipped: ${skipped[*]}}"
}

# run_gates PLACE: every gate of .ci/gates for PLACE (here, other), in order.
run_gates() {
    local name place command skips
    while read -r -u 3 name place command; do
        case $name in '' | '#'*) continue ;; esac
        [ "$place" = both ] || [ "$place" = "$1" ] || continue
        skips=()
        while [[ $command == '--skip '* ]]; do
            command=${command#--skip }
            skips+=(--skip "${command%% *}")
            command=${command#* }
        done
        gate "$name" "${skips[@]}" bash -c "$command"
    done 3<"$(dirname "${BASH_SOURCE[0]}")/gates"
}
