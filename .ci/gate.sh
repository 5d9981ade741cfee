# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Sourced by the CI scripts: gate() runs one gate and prints its verdict;
# run_gates() runs those of .ci/gates for one place; why_failed() tells why
# a log ends in failure.

# why_failed LOG: the lines around LOG's first error (the compiler's, CMake's,
# apt's, a test's, a sanitizer's; not the refusals that the suite expects of
# unsafe flags), or its last lines, then "why: " and the cause: a nested
# step's own, a test's (GoogleTest's expectation, or ctest's name), the
# first finding of shellcheck or lintian, CMake's error, that error, the
# first word of failure of a script (the innermost), or the last line.
why_failed() {
    local at cause
    at=$({ grep -n -E '(^|[^-[:alnum:]])error:|CMake Error|Could NOT find|: Failure$|^E: |runtime error:|^[^ ]+:[0-9]+:[0-9]+: (style|warning|performance|portability): .*\[[A-Za-z]+\]$' "$1" |
        grep -v -E 'must not be (built|linked) with|exact-arithmetic\.cmake|no-flush-to-zero\.cmake' ||
        grep -n -E '\*\*\*Failed|\*\*\*Timeout|Segmentation fault' "$1"; } | head -n 1 | cut -d: -f1 || true)
    # A nested step's own why line is said once, last.
    { if [ -n "$at" ]; then sed -n "$((at > 8 ? at - 8 : 1)),$((at + 12))p" "$1"; else tail -n 15 "$1"; fi; } |
        grep -v '^ *why\(, [^:]*\)\{0,1\}: ' || true
    cause=$(sed -n 's/^ *why\(, [^:]*\)\{0,1\}: //p' "$1" | head -n 1)
    # A test's: its name and first failed expectation, the row's own words
    # with it; lintian's first tag; CMake's error, not only where it stands.
    [ -n "$cause" ] || cause=$(awk '/^\[ RUN      \] / { test = $4; next }
        seen && (/^\[/ || /: Failure$/ || $0 == "") { exit }
        seen { sub(/^ +/, ""); text = text (text == "" ? "" : "; ") $0; next }
        /: Failure$/ && test != "" { seen = 1 }
        END { if (seen) print test ": " substr(text, 1, 400) }' "$1")
    [ -n "$cause" ] || cause=$(awk '/^In .* line [0-9]+:$/ { where = $2 ":" $4 }
        /\^-- SC[0-9]+ / && where != "" { sub(/^.*\^-- /, ""); print "shellcheck " where " " $0; exit }' "$1")
    [ -n "$cause" ] || cause=$(sed -n '/^The following tests FAILED:$/{n;s/^[[:space:]]*[0-9]* - /test /p;q;}' "$1")
    [ -n "$cause" ] || cause=$(grep -m 1 -E '^[EWI]: [^ ]+( source)?( \([^)]*\))?: [a-z0-9][-a-z0-9.+]+' "$1" |
        sed 's/^/lintian /' || true)
    [ -n "$cause" ] || cause=$(awk '/CMake Error/ { seen = 1; next }
        seen && /^[^ ]/ { exit }
        seen && NF { sub(/^ +/, ""); text = text (text == "" ? "" : " ") $0 }
        END { if (text != "") print substr(text, 1, 400) }' "$1")
    [ -n "$cause$at" ] || cause=$(grep -m 1 -E '^check-[a-z-]+: ' "$1" || true)
    echo "why: ${cause:-$(sed -n "${at:-\$}s/^ *//p" "$1")}"
}

# gate NAME [--skip TEST]... COMMAND...: runs COMMAND, its log shown when it
# fails; the verdict carries its "summary: ..." lines (or ctest's summary)
# and the count of each test skipped; under CI a skip that no TEST names
# fails, ending with why. Nested verdicts show above it, and descriptor 3
# shows at once.
gate() {
    local name=$1 expected=" " skipped unexpected nested summary start=$SECONDS
    shift
    [ -n "${log:-}" ] || { log=$(mktemp -d) && trap 'rm -rf "$log"' EXIT; }
    while [ "$1" = --skip ]; do
        expected+="$2 "
        shift 2
    done
    # Descriptor 9, .ci/run's lock, stays out of the gates: a daemon that a
    # killed run's test left behind would hold it, and the next run wait.
    if ! "$@" 3>&"${words:-1}" 9>&- >"$log/$name" 2>&1 </dev/null; then
        mkdir -p build/ci && cp "$log/$name" "build/ci/$name.log"
        echo "FAIL $name ($((SECONDS - start)) s), its whole log in build/ci/$name.log"
        why_failed "$log/$name"
        return 1
    fi
    nested=$(grep -E '^ *(PASS|FAIL) ' "$log/$name" | sed 's/^/  /') && echo "$nested"
    summary=$(sed -n 's/^summary: //p' "$log/$name" | awk '{ printf "%s%s", sep, $0; sep = "; " }')
    [ -n "$summary$nested" ] || summary=$(grep -E '^[0-9]+% tests passed' "$log/$name" | tail -n 1 || true)
    skipped=$(sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (Skipped)$/\1/p' "$log/$name" | sort)
    unexpected=$(grep -vxF -f <(tr ' ' '\n' <<<"$expected" | grep .) <<<"$skipped" | xargs || true)
    if [ -n "$unexpected" ] && [ "${CI:-}" = true ]; then
        grep -B2 -A2 -E 'Skipped|SKIPPED' "$log/$name" || true
        echo "FAIL $name ($((SECONDS - start)) s): skipped $unexpected"
        return 1
    fi
    [ -z "$skipped" ] || summary+="; skipped: $(uniq -c <<<"$skipped" |
        awk '{ printf "%s%s%s", sep, $2, ($1 > 1 ? " x" $1 : ""); sep = ", " }')"
    echo "PASS $name ($((SECONDS - start)) s)${summary:+: ${summary#; }}"
}

# run_gates PLACE [NAME...]: the gates of .ci/gates for PLACE (here, other),
# or those NAMEs, in order, none after one has failed; a --background one
# beside those after it, its verdict shown once it is done. The last line
# gives each verdict, the gates not run, and the time in all.
run_gates() {
    local place=$1 gates name where command skips verdicts=() failed=0 pending=()
    shift
    [ -n "${log:-}" ] || { log=$(mktemp -d) && trap 'rm -rf "$log"' EXIT; }
    gates=$(dirname "${BASH_SOURCE[0]}")/gates
    for name in "$@"; do
        grep -q "^$name  *\(here\|other\|both\)  " "$gates" || { echo "no gate is named $name; see $gates"; return 1; }
    done
    exec 5>&1
    words=5
    while read -r -u 4 name where command; do
        case $name in '' | '#'*) continue ;; esac
        [ "$where" = both ] || [ "$where" = "$place" ] || continue
        [ $# -eq 0 ] || [[ " $* " == *" $name "* ]] || continue
        ! grep -qx 1 "$log"/*.status 2>/dev/null || failed=1
        if [ "$failed" -ne 0 ]; then
            verdicts+=("$name not run")
            continue
        fi
        skips=()
        while [[ $command =~ ^(--background )?--skip\ ([^ ]+)\ (.*)$ ]]; do
            skips+=(--skip "${BASH_REMATCH[2]}")
            command=${BASH_REMATCH[1]}${BASH_REMATCH[3]}
        done
        if [[ $command == '--background '* ]]; then
            echo "START $name, beside the gates after it"
            { if gate "$name" "${skips[@]}" bash -c "${command#--background }" >"$log/$name.verdict" 2>&1
                then echo 0; else echo 1; fi >"$log/$name.status"
                cat "$log/$name.verdict" >&5; } &
            pending+=("$name")
        elif gate "$name" "${skips[@]}" bash -c "$command"; then
            verdicts+=("$name PASS")
        else
            verdicts+=("$name FAIL")
            failed=1
        fi
    done 4<"$gates"
    wait
    for name in "${pending[@]}"; do
        if grep -qx 0 "$log/$name.status"; then verdicts+=("$name PASS"); else verdicts+=("$name FAIL") failed=1; fi
    done
    [ ${#verdicts[@]} -gt 0 ] || { echo "no gate named $* runs $place"; return 1; }
    echo "$([ "$failed" -eq 0 ] && echo PASSED || echo FAILED) in $SECONDS s: $(printf '%s, ' "${verdicts[@]}" | sed 's/, $//')"
    return "$failed"
}
