# SPDX-License-Identifier: MIT
# Sourced by the CI scripts: gate() and the directory that keeps its logs.

log=$(mktemp -d)
trap 'rm -rf "$log"' EXIT

# gate NAME [--skip TEST]... COMMAND...: runs COMMAND, its output kept in a
# log that is shown when it fails. A test that the suite skipped is named in
# the verdict; under CI it fails the gate, unless it is one of the TESTs that
# cannot run there.
gate() {
    local name=$1 expected=() skipped=() unexpected=() test
    shift
    while [ "$1" = --skip ]; do
        expected+=("$2")
        shift 2
    done
    local start=$SECONDS
    if ! "$@" >"$log/$name" 2>&1; then
        cat "$log/$name"
        echo "FAIL $name ($((SECONDS - start)) s)"
        exit 1
    fi
    grep -E '^[0-9]+% tests passed' "$log/$name" || true
    mapfile -t skipped < <(sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (Skipped)$/\1/p' "$log/$name")
    for test in "${skipped[@]}"; do
        [[ " ${expected[*]} " == *" $test "* ]] || unexpected+=("$test")
    done
    if [ ${#unexpected[@]} -gt 0 ] && [ "${CI:-}" = true ]; then
        grep -B2 -A2 -E 'Skipped|SKIPPED' "$log/$name" || true
        echo "FAIL $name ($((SECONDS - start)) s): skipped ${unexpected[*]}"
        exit 1
    fi
    echo "PASS $name ($((SECONDS - start)) s)${skipped[*]:+; skipped: ${skipped[*]}}"
}

