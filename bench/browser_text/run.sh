#!/bin/sh
# The browser measurement, end to end: the pages (the corpus sample unpacked
# from its archive, the built pages generated), the reference (Chromium's
# innerText, cached), every converter on every page (timed), the measures, the
# analysis, and the table.
#
#   bench/browser_text/run.sh          # make browser-text runs this
#
# Settings, from the environment:
#   TXTSIEVE           the txtsieve to measure        (build/release/txtsieve)
#   PAGES_ARCHIVE      the pages, as a .tar.xz         (../shared/browser-text/pages.tar.xz
#                      holding pages/corpus/*.html      beside the project's root)
#   BROWSER_TEXT_WORK  pages, cache, outputs, results  (build/browser-text)
#   REPS               rounds of timing                (3)
#   PAGE_JOBS          pages converted at once         (3)
#   CHROMIUM           the browser                     (/usr/bin/chromium)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
work=${BROWSER_TEXT_WORK:-$root/build/browser-text}
archive=${PAGES_ARCHIVE:-$root/../shared/browser-text/pages.tar.xz}
txtsieve=${TXTSIEVE:-$root/build/release/txtsieve}
reps=${REPS:-3}
jobs=${PAGE_JOBS:-3}
set -- corpus synthetic

for tool in node npm git python3 /usr/bin/python3 "${CHROMIUM:-/usr/bin/chromium}" w3m lynx html2text; do
    command -v "$tool" >/dev/null 2>&1 || { echo "run.sh: $tool is missing (make browser-text installs it)" >&2; exit 2; }
done
[ -x "$txtsieve" ] || { echo "run.sh: no txtsieve at $txtsieve (make release, or set TXTSIEVE)" >&2; exit 2; }
mkdir -p "$work/results"
BROWSER_TEXT_WORK=$(cd "$work" && pwd)
TXTSIEVE=$(cd "$(dirname "$txtsieve")" && pwd)/$(basename "$txtsieve")
export BROWSER_TEXT_WORK TXTSIEVE
work=$BROWSER_TEXT_WORK
cd "$here"

# The JavaScript packages, as package-lock.json pins them, in the work folder.
if ! cmp -s package-lock.json "$work/package-lock.json" || [ ! -d "$work/node_modules" ]; then
    cp package.json package-lock.json "$work/"
    (cd "$work" && npm ci --no-audit --no-fund --loglevel=error)
fi
NODE_PATH=$work/node_modules
export NODE_PATH

# The corpus sample comes from its archive; the built pages from their
# generator. Both are checked against the lists beside this script.
if ! python3 pages.py verify corpus 2>/dev/null; then
    [ -f "$archive" ] || { echo "run.sh: no pages archive at $archive (set PAGES_ARCHIVE)" >&2; exit 2; }
    rm -rf "$work/pages/corpus"
    tar -xJf "$archive" -C "$work" pages/corpus
fi
python3 pages.py verify corpus
python3 gen_synthetic.py

node reference.js --jobs 6 "$@"
python3 convert.py --reps "$reps" --jobs "$jobs" "$@"
python3 metrics.py "$@" > "$work/results/metrics.log"
for c in txtsieve w3m lynx html2text py-html2text html-to-text; do
    python3 analyze.py --quiet --conv "$c" "$@"
done
python3 analyze.py --quiet --distinct --tag=-by-package "$@"
python3 compare.py > /dev/null
echo "txtsieve: $TXTSIEVE ($("$TXTSIEVE" --version | head -n 1))"
cat "$work/results/table.txt"
echo
echo "More, in $work/results: compare-txtsieve.txt, analysis-CONVERTER.txt, distribution.txt"
