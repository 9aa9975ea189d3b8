#!/usr/bin/env bash
# Seeds for the fuzzers: the sample pages and fixtures, and pages that sit on
# the length limits, which random growth from small inputs rarely reaches.
# With --warc, small WARC files instead: the sample pages in each form the
# reader takes, and one of each damage.
set -euo pipefail
if [ "${1:-}" = --warc ]; then
    out=$2
    mkdir -p "$out"
    make_warc="python3 examples/make_warc.py --codings"
    $make_warc -o "$out/plain.warc" examples/*.htm
    $make_warc --gzip -o "$out/members.warc.gz" examples/*.htm
    $make_warc --gzip-whole -o "$out/whole.warc.gz" examples/*.htm
    head -c 700 "$out/plain.warc" > "$out/cut.warc"
    sed '0,/^Content-Length: [0-9]*/s//Content-Length: 99999/' "$out/plain.warc" > "$out/long.warc"
    sed '0,/^WARC-Type: request/s//WARC-Type request/' "$out/plain.warc" > "$out/colon.warc"
    exit 0
fi
out=$1
mkdir -p "$out"
for page in examples/*.htm tests/fixtures/*.htm; do cp "$page" "$out/$(basename "$(dirname "$page")")-$(basename "$page")"; done
rep() { head -c "$2" < /dev/zero | tr '\0' "$1"; }
{ printf 'x<!--'; rep - 10233; printf '>y'; } > "$out/comment-limit.htm"
{ printf 'x<!--'; rep - 10234; printf 'xy-->z'; } > "$out/comment-over.htm"
{ printf '<'; rep a 10236; printf '>tail<'; rep b 10237; printf 'cd>'; } > "$out/tag-limit.htm"
{ printf '<a href='; rep u 10229; printf '>x'; } > "$out/href-limit.htm"
{ rep w 10237; printf '\r\n'; rep v 10240; printf ' \r\n&#x41;&amp'; } > "$out/line-limit.htm"
# What is shown: sheets, styles, details, SVG text.
printf '<html class=a><style>.a .b, p#c{display:none}@media x{.d{display:none}}q{visibility:hidden}</style><p class=b>x<q>y<span style="visibility:visible">z</span></q><details><summary>s</summary>d</details><svg><text>t<tspan>u</tspan></text></svg><span style="display:BLOCK!important">w</span><textarea>v</textarea>' > "$out/shown.htm"
printf '\001&#0000x41;&#xzz;&abcdefghijk;&copy&#169;\r\r\n\x1a\xff<!---->' > "$out/odd-bytes.htm"
# For the scan fuzzer's link resolution: a base line, then references of
# every form (its first four bytes are also the bytes it seeks).
printf 'http://a/b/c/d;p?q\ng\n./g\n../g\n../../../g\n/g\n//g\n?y\n#s\ng?y#s\n;x\n.\n..\n/./g\ng;x=1/../y\nhttps://x.org/a/b?c#d\n//x:81/p\na%%20b\ng:h\nhttp://[::1]/\na b\n' > "$out/links.txt"
printf 'https://docs.example/std/index.html\n../../core/num/struct.u8.html#method.max\n./fn.x.html\nindex.html?search=\n../\n' > "$out/links-docs.txt"
# Past two 64 KiB blocks, a comment and a tag across each boundary; the first
# byte picks the convert fuzzer's options (none, then all three flags).
for first in '\000' '\034'; do
    { printf "$first"; rep p 65530; printf '<!-- x'; rep - 65530; printf -- '--><a href=u'; rep q 20; printf '>'; rep r 8000; } \
        > "$out/blocks-$(printf '%s' "$first" | tr -d '\\').htm"
done
