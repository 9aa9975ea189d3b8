#!/bin/sh
# Each small page here: txtsieve's text, then Chromium's innerText, loaded as
# the reference loads pages (run.sh first, for the JavaScript packages).
set -eu
cd "$(dirname "$0")"
root=$(cd ../../.. && pwd)
ts=${TXTSIEVE:-$root/build/release/txtsieve}
NODE_PATH=${NODE_PATH:-${BROWSER_TEXT_WORK:-$root/build/browser-text}/node_modules}
export NODE_PATH
for f in *.html; do
    echo "=== $f: $(tr '\n' ' ' < "$f" | cut -c1-150)"
    echo "--- txtsieve:"
    "$ts" - < "$f"
    node ../innertext.js "$f" | sed '1s/^== .*/--- chromium innerText:/'
done
