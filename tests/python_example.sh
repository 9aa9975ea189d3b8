#!/bin/sh
# Runs the README's Python example against the built library and holds its
# files to the command's on the same page.
#   python_example.sh LIBRARY COMMAND SOURCE_DIR
set -eu
library=$(realpath "$1") command=$(realpath "$2") source_dir=$(cd "$3" && pwd)
example=$source_dir/tests/consumer/convert.py
fail() { echo "FAIL: $*" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The README shows the file whole; the two must not drift apart.
awk '/^```python$/ {on = 1; next} on && /^```$/ {exit} on' "$source_dir/README.md" > "$work/readme.py"
cmp -s "$work/readme.py" "$example" || { diff -u "$example" "$work/readme.py" || true; fail "README.md's Python example is not $example"; }

cd "$work"
cat "$source_dir/tests/fixtures/page.htm" "$source_dir/tests/fixtures/entities.htm" > page.htm
mkdir command python && cp page.htm command/ && cp page.htm python/
export LC_ALL=x.CP850
# The example converts as the command with a page named does: the layout.
(cd command && "$command" page.htm)
(cd python && python3 "$example" "$library" page.htm)
cmp command/page.htm.txt python/page.htm.txt || fail "text differs from the command's"
cmp command/page.htm.url python/page.htm.url || fail "links differ from the command's"
[ -s python/page.htm.url ] || fail "no links at all"
echo "the Python example matches the command ($(wc -c < python/page.htm.txt) + $(wc -c < python/page.htm.url) bytes)"
