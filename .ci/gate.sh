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

# cppcheck reads no system headers: it is told the target's FLT_EVAL_METHOD,
# or the build guard's #error would hide the whole file from it. cppcheck
# 2.17 notes that it limits its look at branches, which 2.10 cannot be told
# to stop; that note is no finding.
run_cppcheck() {
    cppcheck --enable=warning,style,performance,portability --error-exitcode=1 \
        --inline-suppr --suppress=normalCheckLevelMaxBranches --std=c++17 --quiet \
        -DFLT_EVAL_METHOD=0 src/
}
