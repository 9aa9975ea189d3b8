#!/bin/bash
# Whether two builds' old consoles do the same, byte for byte: each runs on
# its own copy of the same pages with the same names list, under LC_ALL=C
# and under a CP850 locale, and what is compared is the console's bytes,
# standard error, the status and every file left (names, types, bytes).
#
#   tests/same_console.sh [-o DIR] BEFORE AFTER [PAGE_FOLDER...]
#
# The pages are this tree's fixtures and examples, Debian's Python and
# Apache manuals where installed (python3-doc, apache2-doc) and any folder
# given; besides the whole run, a few runs end at a failure: a missing
# page, an output on /dev/full (each of the two), an output that is the
# page, a folder given as a page, a name list with CR LF and spaces, the
# usage screen, and a console on /dev/full. Status 1 at the first
# difference, which is shown.
set -euo pipefail

out=$(dirname "$0")/../build/same_console
while getopts o: opt; do
    case $opt in
        o) out=$OPTARG ;;
        *) exit 2 ;;
    esac
done
shift $((OPTIND - 1))
[ $# -ge 2 ] || { echo "usage: $0 [-o DIR] BEFORE AFTER [PAGE_FOLDER...]" >&2; exit 2; }
before=$(realpath "$1")
after=$(realpath "$2")
shift 2
here=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$out"
out=$(cd "$out" && pwd)

# The pages, under their folders' names.
pages=$out/pages
rm -rf "$pages"
mkdir -p "$pages/fixtures" "$pages/examples"
cp "$here"/tests/fixtures/*.htm "$pages/fixtures/"
cp "$here"/examples/*.htm "$pages/examples/"
for folder in /usr/share/doc/python3-doc/html /usr/share/doc/apache2-doc/manual "$@"; do
    [ -d "$folder" ] || continue
    name=$(echo "$folder" | tr / _)
    mkdir -p "$pages/$name"
    (cd "$folder" && find . -type f \( -name '*.htm' -o -name '*.html' \) -print0 | xargs -0 cp --parents -t "$pages/$name")
done
(cd "$pages" && find . -type f | sort | sed 's|^\./||') >"$out/all.list"

# run NAME LOCALE LIST [SETUP]: both builds on fresh copies, by one name (the
# usage screen shows it); SETUP is run in each copy first.
runs=0
run() {
    local name=$1 locale=$2 list=$3 setup=${4:-}
    local label
    for label in before after; do
        local dir=$out/$label
        rm -rf "$dir"
        cp -a "$pages" "$dir"
        local console=$out/$label.console binary
        [ "$label" = before ] && binary=$before || binary=$after
        (cd "$dir" && eval "$setup")
        local status=0
        (cd "$dir" && env -u LANG -u LC_CTYPE LC_ALL="$locale" \
            bash -c 'exec -a txtsieve "$0"' "$binary" <"$list" >"$console" 2>"$out/$label.errors") ||
            status=$?
        echo "$status" >"$out/$label.status"
    done
    runs=$((runs + 1))
    for part in console errors status; do
        if ! cmp -s "$out/before.$part" "$out/after.$part"; then
            echo "$name ($locale): the $part differs" >&2
            diff <(od -c "$out/before.$part") <(od -c "$out/after.$part") | head -20 >&2
            exit 1
        fi
    done
    if ! diff -r --no-dereference "$out/before" "$out/after" >"$out/tree.diff" 2>&1; then
        echo "$name ($locale): the files differ" >&2
        head -20 "$out/tree.diff" >&2
        exit 1
    fi
    printf '%-28s %-22s same: status %s, %s console bytes, %s files\n' "$name" "$locale" "$(cat "$out/after.status")" \
        "$(wc -c <"$out/after.console")" "$(find "$out/after" -type f | wc -l)"
}

lists=$out/lists
mkdir -p "$lists"
cp "$out/all.list" "$lists/all"
head -n 3 "$out/all.list" >"$lists/three"
{ head -n 2 "$out/all.list"; echo "no/such/page.htm"; tail -n 2 "$out/all.list"; } >"$lists/missing"
{ head -n 2 "$out/all.list"; echo "examples"; } >"$lists/folder"
printf 'examples/links.htm\r\n  examples/table.htm  \r\nexamples/entities.htm\n' >"$lists/spaces"
: >"$lists/empty"
printf '\nexamples/links.htm\n' >"$lists/blank_first"
first=$(head -n 1 "$out/all.list")

for locale in C fr_FR.IBM850; do
    run "every page" "$locale" "$lists/all"
    run "a missing page" "$locale" "$lists/missing"
    run "a folder as a page" "$locale" "$lists/folder"
    run "text file on /dev/full" "$locale" "$lists/three" "ln -sf /dev/full '$first.txt'"
    run "link file on /dev/full" "$locale" "$lists/three" "ln -sf /dev/full '$first.url'"
    run "an output is the page" "$locale" "$lists/three" "ln -f '$first' '$first.url'"
    run "CR LF and spaces" "$locale" "$lists/spaces"
    run "no names" "$locale" "$lists/empty"
    run "a blank first line" "$locale" "$lists/blank_first"
done
# The console itself cannot be written.
for label in before after; do
    rm -rf "$out/$label" && cp -a "$pages" "$out/$label"
    [ "$label" = before ] && binary=$before || binary=$after
    status=0
    (cd "$out/$label" && LC_ALL=C "$binary" <"$lists/three" >/dev/full 2>"$out/$label.errors") || status=$?
    echo "$status" >"$out/$label.status"
done
cmp -s "$out/before.errors" "$out/after.errors" && cmp -s "$out/before.status" "$out/after.status" &&
    diff -r --no-dereference "$out/before" "$out/after" >/dev/null || { echo "a console on /dev/full differs" >&2; exit 1; }
echo "a console on /dev/full      C                      same: status $(cat "$out/after.status")"
echo "$((runs + 1)) runs, $(wc -l <"$out/all.list") pages: the same"
