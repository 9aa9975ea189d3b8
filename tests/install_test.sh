#!/bin/sh
# Installs the build in $1 into a fresh prefix and converts a page with the
# installed binary, as a user would after `make install`.
set -eu
prefix=$(mktemp -d)
work=$(mktemp -d)
trap 'rm -rf "$prefix" "$work"' EXIT
cmake --install "$1" --prefix "$prefix" >/dev/null
test -x "$prefix/bin/txtsieve"
test -f "$prefix/share/man/man1/txtsieve.1"
cd "$work"
printf '<p>Hello &amp; <a href="x.htm">bye</a>\r\n' > page.htm
echo page.htm | "$prefix/bin/txtsieve" > console
printf 'Stripping page.htm\r\n' | cmp - console
printf 'Hello & bye\r\n\r\n' | cmp - page.htm.txt
printf '<a href="x.htm">\r\n' | cmp - page.htm.url
