#!/bin/sh
# check_man_page.sh PAGE PHRASE: the manual page must render without a single
# warning, say PHRASE (what a reader comes for), and every page of ours that
# it refers to (.Xr txtsieve N) must be there beside it.
page=$1
phrase=${2:-URL file}
warnings=$(man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
[ -z "$warnings" ] || { printf '%s\n' "$warnings"; exit 1; }
man -l "$page" 2>/dev/null | grep -q "$phrase" || { echo "$page does not say '$phrase'"; exit 1; }
dir=$(dirname "$page")
for section in $(sed -n 's/^\.Xr txtsieve \([0-9]\).*/\1/p' "$page"); do
    [ -f "$dir/txtsieve.$section" ] || { echo "$page refers to txtsieve($section), which is missing"; exit 1; }
done
