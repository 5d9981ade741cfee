# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Sourced by the CI scripts: gate(), which runs one gate and prints its
# verdict, and run_gates(), which runs those of .ci/gates for one place and
# ends with a line of every verdict and the time they took.

log=$(mktemp -d)
trap 'rm -rf "$log"' EXIT

# gate NAME [--skip TEST]... COMMAND...: runs COMMAND, its output kept in a
# log that is shown when it fails; returns its status. The verdict carries
# the command's own "summary: ..." lines, or else ctest's summary, and names
# every test that the suite skipped; under CI a skip fails the gate, unless
# it is one of the TESTs that cannot run there. The verdicts of gates that
# COMMAND ran itself are shown above it. What COMMAND writes to descriptor 3
# shows at once (on descriptor $words, when run_gates sets it): word of a
# long step.
gate() {
    local name=$1 expected=() skipped=() unexpected=() test marked summary nested
    shift
    while [ "$1" = --skip ]; do
        expected+=("$2")
        shift 2
    done
    local start=$SECONDS
    if ! "$@" 3>&"${words:-1}" >"$log/$name" 2>&1 </dev/null; then
        cat "$log/$name"
        echo "FAIL $name ($((SECONDS - start)) s)"
        return 1
    fi
    nested=$(grep -E '^ *(PASS|FAIL) ' "$log/$name" || true)
    [ -z "$nested" ] || printf '%s\n' "$nested" | sed 's/^/  /'
    summary=$(sed -n 's/^summary: //p' "$log/$name" | awk 'NR > 1 { printf "; " } { printf "%s", $0 }')
    if [ -z "$summary" ] && [ -z "$nested" ]; then
        summary=$(grep -E '^[0-9]+% tests passed' "$log/$name" | tail -n 1 || true)
    fi
    mapfile -t skipped < <(sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (Skipped)$/\1/p' "$log/$name")
    # Each skip shows twice in ctest's output, as it runs and in its list of
    # tests that did not run: a list that misses one would hide it.
    marked=$(grep -c '\*\*\*Skipped' "$log/$name" || true)
    if [ -z "$nested" ] && [ "$marked" -ne ${#skipped[@]} ]; then
        echo "FAIL $name ($((SECONDS - start)) s): $marked tests skipped, but ${#skipped[@]} named"
        return 1
    fi
    for test in "${skipped[@]}"; do
        [[ " ${expected[*]} " == *" $test "* ]] || unexpected+=("$test")
    done
    if [ ${#unexpected[@]} -gt 0 ] && [ "${CI:-}" = true ]; then
        grep -B2 -A2 -E 'Skipped|SKIPPED' "$log/$name" || true
        echo "FAIL $name ($((SECONDS - start)) s): skipped ${unexpected[*]}"
        return 1
    fi
    # Each test skipped, with the times it was where it ran more than once.
    [ ${#skipped[@]} -eq 0 ] || summary+="; skipped: $(printf '%s\n' "${skipped[@]}" | sort | uniq -c |
        awk '{ printf "%s%s%s", sep, $2, ($1 > 1 ? " x" $1 : ""); sep = ", " }')"
    echo "PASS $name ($((SECONDS - start)) s)${summary:+: ${summary#; }}"
}

# run_gates PLACE [NAME...]: the gates of .ci/gates for PLACE (here, other),
# or only those NAMEs, in order; stops starting gates at the first that
# fails. A gate whose command begins with --background runs beside the
# others, from where it stands in the list, its verdict shown as soon as it
# is done; once one has failed, no gate starts. The last line gives each
# verdict, the gates not run, and the time in all.
run_gates() {
    local place=$1 name where command skips background verdicts=() failed=0 pending=() known
    shift
    # A name that is no gate's would drop out unseen.
    known=" $(sed -n 's/^\([A-Za-z0-9-][A-Za-z0-9-]*\)  *\(here\|other\|both\)  .*/\1/p' \
        "$(dirname "${BASH_SOURCE[0]}")/gates" | tr '\n' ' ')"
    for name in "$@"; do
        [[ $known == *" $name "* ]] || { echo "no gate is named $name; the gates are:$known"; return 1; }
    done
    # Word of a long step goes straight out, from background gates too.
    exec 5>&1
    words=5
    while read -r -u 3 name where command; do
        case $name in '' | '#'*) continue ;; esac
        [ "$where" = both ] || [ "$where" = "$place" ] || continue
        [ $# -eq 0 ] || [[ " $* " == *" $name "* ]] || continue
        # A background gate that has failed stops the rest as any gate does.
        grep -qx 1 "$log"/*.status 2>/dev/null && failed=1
        if [ "$failed" -ne 0 ]; then
            verdicts+=("$name not run")
            continue
        fi
        background=0
        if [[ $command == '--background '* ]]; then
            background=1
            command=${command#--background }
        fi
        skips=()
        while [[ $command == '--skip '* ]]; do
            command=${command#--skip }
            skips+=(--skip "${command%% *}")
            command=${command#* }
        done
        if [ "$background" -eq 1 ]; then
            echo "START $name, beside the gates after it"
            # Its verdict shows as soon as it is done.
            { if gate "$name" "${skips[@]}" bash -c "$command" >"$log/$name.verdict" 2>&1; then
                echo 0; else echo 1; fi >"$log/$name.status"
                cat "$log/$name.verdict" >&5; } &
            pending+=("$name")
        elif gate "$name" "${skips[@]}" bash -c "$command"; then
            verdicts+=("$name PASS")
        else
            verdicts+=("$name FAIL")
            failed=1
        fi
    done 3<"$(dirname "${BASH_SOURCE[0]}")/gates"
    wait
    for name in "${pending[@]}"; do
        if [ "$(cat "$log/$name.status")" -eq 0 ]; then
            verdicts+=("$name PASS")
        else
            verdicts+=("$name FAIL")
            failed=1
        fi
    done
    [ ${#verdicts[@]} -gt 0 ] || { echo "no gate named $* runs $place"; return 1; }
    echo "$([ "$failed" -eq 0 ] && echo PASSED || echo FAILED) in $SECONDS s:" \
        "$(printf '%s, ' "${verdicts[@]}" | sed 's/, $//')"
    return "$failed"
}
