#!/bin/sh
# Installs the build in $1 into a fresh prefix, checks that the command, the
# manual page and the library's files land where they belong ($2 is the lib
# dir below the prefix), and converts a page with the installed binary, as a
# user would after `make install`; then uninstalls and checks nothing is left.
set -eu
libdir=${2:-lib}
prefix=$(mktemp -d)
work=$(mktemp -d)
trap 'rm -rf "$prefix" "$work"' EXIT
cmake --install "$1" --prefix "$prefix" >/dev/null
fail() { echo "FAIL: $*" >&2; exit 1; }
test -x "$prefix/bin/txtsieve" || fail "no bin/txtsieve"
test -f "$prefix/share/man/man1/txtsieve.1" || fail "no manual page"
test -f "$prefix/share/man/man3/txtsieve.3" || fail "no manual page of the library"
test -f "$prefix/share/man/man3/txtsieve_warc.3" || fail "no manual page of the WARC reader"

lib=$prefix/$libdir
test -f "$lib/libtxtsieve.a" || fail "no $libdir/libtxtsieve.a"
# The real file, the SONAME link a program loads, and the link the linker uses.
real=$(find "$lib" -maxdepth 1 -type f -name 'libtxtsieve.so.2.*')
[ -n "$real" ] || fail "no $libdir/libtxtsieve.so.2.*"
[ "$(readlink "$lib/libtxtsieve.so.2")" = "$(basename "$real")" ] || fail "libtxtsieve.so.2 does not point at $real"
[ "$(readlink "$lib/libtxtsieve.so")" = libtxtsieve.so.2 ] || fail "libtxtsieve.so does not point at libtxtsieve.so.2"
for header in txtsieve.h txtsieve.hpp; do
    test -f "$prefix/include/txtsieve/$header" || fail "no include/txtsieve/$header"
done
for file in txtsieveConfig.cmake txtsieveConfigVersion.cmake txtsieveTargets.cmake; do
    test -f "$lib/cmake/txtsieve/$file" || fail "no $libdir/cmake/txtsieve/$file"
done
test -f "$lib/pkgconfig/txtsieve.pc" || fail "no $libdir/pkgconfig/txtsieve.pc"

cd "$work"
printf '<p>Hello &amp; <a href="x.htm">bye</a>\r\n' > page.htm
echo page.htm | "$prefix/bin/txtsieve" > console
printf 'Stripping page.htm\r\n' | cmp - console
printf 'Hello & bye\r\n\r\n' | cmp - page.htm.txt
printf '<a href="x.htm">\r\n' | cmp - page.htm.url

# Uninstalling removes every file the install put, and the folders of our own.
cd /
cmake -DMANIFEST="$1/install_manifest.txt" -P "$(dirname "$0")/../cmake/uninstall.cmake" >/dev/null
left=$(find "$prefix" -mindepth 1 ! -type d)
[ -z "$left" ] || fail "left after uninstalling: $left"
for folder in include/txtsieve "$libdir/cmake/txtsieve"; do
    [ ! -e "$prefix/$folder" ] || fail "$folder is left after uninstalling"
done
