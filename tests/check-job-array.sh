#!/bin/sh
# SPDX-License-Identifier: MIT
# Usage: check-job-array.sh SOURCE_DIR COMMAND...
# README's job-array task, which the manual page's begins with, run as a
# task script with COMMAND as tavrilon: with a number it reads the window
# that its run wrote; with an empty argument it ends there, its status not
# 0, and reads no earlier run's lines.
set -u
top=$1
shift
readme=$(awk '/^```sh$/ { code = 1; text = ""; next }
    code && /^```$/ { if (text ~ /SLURM_ARRAY_TASK_ID/) { printf "%s", text; exit } code = 0; next }
    code { text = text $0 "\n" }' "$top/README.md")
manual=$(sed -n '/^dir=task\$SLURM_ARRAY_TASK_ID$/,/^\.Ed$/p' "$top/src/tavrilon.1.in")
[ -n "$readme" ] || { echo "README gives no job-array task"; exit 1; }
case $manual in
"$readme"*) ;;
*) echo "README's job-array task is not the manual page's: $readme"; exit 1 ;;
esac
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/bin"
{ echo '#!/bin/sh'; printf 'exec'; printf ' "%s"' "$@"; echo ' "$@"'; } >"$dir/bin/tavrilon"
chmod +x "$dir/bin/tavrilon"
printf '%s\necho "window: $lower to $upper"\n' "$readme" >"$dir/task.sh"
# run HOMO: the task, as the seventh of its array.
run() {
    (cd "$dir" && PATH="$dir/bin:$PATH" SLURM_ARRAY_TASK_ID=7 homo=$1 sh task.sh 2>&1 </dev/null)
}
window=$(printf '\nHighest occupied state at -5.123400 eV\nEnergy range -5.623400 to -4.623400 eV\nwindow: -5.623400 to -4.623400')
got=$(run -5.1234) && [ "$got" = "$window" ] || { echo "the task with homo=-5.1234 printed: $got"; exit 1; }
if got=$(run ""); then
    echo "the task with homo empty ended with status 0: $got"; exit 1
fi
case $got in
*window:*) echo "the task with homo empty read an earlier run's lines: $got"; exit 1 ;;
esac
echo "README's job-array task, the manual page's: it reads its run's window, and ends where the run is refused"
