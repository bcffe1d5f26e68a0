#!/bin/sh
# Compares the wizard's page reports of the Windows build under Wine and of
# the Linux build (tests/wine/run-wine-setup.sh wizard and linux-wizard,
# WizardAutopilot::reportPath): every page of the Linux report must be in the
# Windows one, each side of its window within 10 % of the other platform's,
# and neither report may name a text widget taller than twice its font's
# line height per line.
#
#   compare-wizard-pages.sh WINDOWS_REPORT LINUX_REPORT
set -eu

[ $# -eq 2 ] || { echo "usage: $0 WINDOWS_REPORT LINUX_REPORT" >&2; exit 2; }
windows=$1
linux=$2
for report in "$windows" "$linux"; do
    [ -s "$report" ] || { echo "FAIL: no page report $report" >&2; exit 1; }
done

failed=0
for report in "$windows" "$linux"; do
    if grep '^tall ' "$report" >/dev/null; then
        echo "FAIL: text widgets taller than twice their line height in $report:"
        grep '^tall ' "$report"
        failed=1
    fi
done

pages=0
while read -r kind page width height; do
    [ "$kind" = page ] || continue
    pages=$((pages + 1))
    line=$(grep "^page $page " "$windows" | head -n 1 || true)
    if [ -z "$line" ]; then
        echo "FAIL: page $page is not in $windows"
        failed=1
        continue
    fi
    windows_width=$(echo "$line" | cut -d ' ' -f 3)
    windows_height=$(echo "$line" | cut -d ' ' -f 4)
    # |a - b| <= 10 % of the smaller one, in whole pixels.
    verdict=$(awk -v a="$windows_width" -v b="$width" -v c="$windows_height" -v d="$height" 'BEGIN {
        ok = 1
        if ((a > b ? a - b : b - a) * 10 > (a < b ? a : b)) ok = 0
        if ((c > d ? c - d : d - c) * 10 > (c < d ? c : d)) ok = 0
        print ok ? "ok" : "FAIL"
    }')
    echo "$verdict: page $page: Windows (Wine) ${windows_width}x$windows_height, Linux ${width}x$height"
    [ "$verdict" = ok ] || failed=1
done <"$linux"
[ "$pages" -gt 0 ] || { echo "FAIL: no page in $linux" >&2; exit 1; }
exit "$failed"
