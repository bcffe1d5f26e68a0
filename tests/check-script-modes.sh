#!/bin/sh
# Every script that README.md, bench/README.md or docs/*.md tells a person to
# run (a path scripts/..., tests/... or bench/... ending in .sh, with or
# without ./) exists and is executable: mode 100755 in git when the file is
# tracked, else its execute bit.
#
#   tests/check-script-modes.sh SOURCE_DIR
set -eu
[ $# -eq 1 ] || { echo "usage: $0 SOURCE_DIR" >&2; exit 2; }
cd "$1"
bad=0
checked=0
mentions=$(grep -ohE '(\./)?(scripts|tests|bench)/[A-Za-z0-9_./-]*\.sh' README.md bench/README.md docs/*.md |
    sed 's|^\./||' | sort -u)
for script in $mentions; do
    checked=$((checked + 1))
    if [ ! -f "$script" ]; then
        echo "missing: $script (named in $(grep -lE "$script" README.md bench/README.md docs/*.md | tr '\n' ' '))"
        bad=$((bad + 1))
        continue
    fi
    mode=$(git ls-files -s -- "$script" 2>/dev/null | cut -d' ' -f1)
    if [ -n "$mode" ]; then
        if [ "$mode" != 100755 ]; then
            echo "not executable in git (mode $mode): $script; git update-index --chmod=+x $script"
            bad=$((bad + 1))
        fi
    elif [ ! -x "$script" ]; then
        echo "not executable: $script; chmod +x $script"
        bad=$((bad + 1))
    fi
done
[ "$checked" -gt 0 ] || { echo "no script named in the documents: the pattern is wrong" >&2; exit 1; }
if [ "$bad" -gt 0 ]; then
    echo "$bad of $checked scripts named in the documents cannot be run as written"
    exit 1
fi
echo "all $checked scripts named in the documents are executable"
