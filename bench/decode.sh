#!/usr/bin/env bash
# What decoding costs the old rules under UTF-8 output, in whole processes on
# one core, on the real pages that corpus.sh puts in WORK_DIR (build/compare
# by default); the layout always decodes:
#   - the 100 MB page and the folder of 3000 pages as they are (UTF-8),
#     converted with --classic -e utf-8 --lf and --input-encoding=none (the
#     bytes passed as before) against the default, which sniffs and decodes;
#   - the same page turned into windows-1252 (iconv -c, dropping what it
#     cannot hold) and decoded from it, against its UTF-8 form.
# The contenders take turns, run after run; the ratios are taken run by run.
#
#   bench/decode.sh [-n RUNS] [WORK_DIR]
#
# Settings as for compare.sh: TXTSIEVE, CORE, LIMIT, PAGES, LARGE_MB.
set -euo pipefail

# shellcheck source=bench/lib.sh
. "$(dirname "$0")/lib.sh"
bench_corpus "$@"

mkdir -p decode
[ decode/utf8.htm -nt large.htm ] || cp large.htm decode/utf8.htm
[ decode/cp1252.htm -nt large.htm ] || iconv -c -f UTF-8 -t CP1252 large.htm > decode/cp1252.htm || true
echo utf8.htm > decode/utf8.list
echo cp1252.htm > decode/cp1252.list
utf8_bytes=$(stat -c %s decode/utf8.htm)
cp1252_bytes=$(stat -c %s decode/cp1252.htm)
high=$(LC_ALL=C tr -d '\000-\177' < decode/cp1252.htm | wc -c)
cat decode/*.htm folder/*.htm > /dev/null  # into the page cache

clean_decode() { rm -f decode/*.htm.txt decode/*.htm.url; }
clean_folder() { find folder -name '*.htm.txt' -delete -o -name '*.htm.url' -delete; }

options=(--classic -e utf-8 --lf)  # the old rules: the layout always decodes
for ((i = 1; i <= runs; i++)); do
    measure "utf-8 page, none" decode "$work/decode/utf8.list" clean_decode $pin "$txtsieve" "${options[@]}" --input-encoding=none
    measure "utf-8 page, decoded" decode "$work/decode/utf8.list" clean_decode $pin "$txtsieve" "${options[@]}"
    measure "windows-1252 page, decoded" decode "$work/decode/cp1252.list" clean_decode $pin "$txtsieve" "${options[@]}" --input-encoding=windows-1252
    measure "folder, none" folder "$work/folder.list" clean_folder $pin "$txtsieve" "${options[@]}" --input-encoding=none
    measure "folder, decoded" folder "$work/folder.list" clean_folder $pin "$txtsieve" "${options[@]}"
done

folder_bytes=$(cd folder && cat -- *.htm | wc -c)
echo "## $runs runs; the UTF-8 page $utf8_bytes bytes, its windows-1252 form $cp1252_bytes bytes ($high above 0x7F); the folder $folder_bytes bytes"
echo
header
row "utf-8 page, none" "$utf8_bytes"
row "utf-8 page, decoded" "$utf8_bytes"
row "windows-1252 page, decoded" "$cp1252_bytes"
row "folder, none" "$folder_bytes"
row "folder, decoded" "$folder_bytes"
echo
echo "time ratios run by run (median, min-max):"
read -r m lo hi <<< "$(paired "utf-8 page, decoded" "utf-8 page, none")"
echo "  decoding a UTF-8 page / passing it:          $m ($lo-$hi)"
read -r m lo hi <<< "$(paired "folder, decoded" "folder, none")"
echo "  decoding the folder / passing it:            $m ($lo-$hi)"
read -r m lo hi <<< "$(paired "windows-1252 page, decoded" "utf-8 page, decoded")"
echo "  the windows-1252 page / its UTF-8 form:      $m ($lo-$hi)"
read -r m lo hi <<< "$(paired "windows-1252 page, decoded" "utf-8 page, none")"
echo "  the windows-1252 page / the UTF-8 one passed: $m ($lo-$hi)"
