#!/bin/sh
# Builds a C program with pkg-config (shared, and static with --static), a C++
# program with the CMake package and a C program in a C-only CMake project
# with txtsieve::txtsieve_static against an installed txtsieve, and holds
# their output to the installed command's on the same page. Checks the shared library's name and exports,
# and that neither library holds a part of the command's front ends.
#   consumer_test.sh --build BUILD_DIR SOURCE_DIR   installs BUILD_DIR first
#   consumer_test.sh --root ROOT SOURCE_DIR         unpacked packages, whose
#                                                   files say they are in /usr
set -eu
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
case $1 in
    --build) prefix=$work/prefix; cmake --install "$2" --prefix "$prefix" >/dev/null ;;
    --root) prefix=$(cd "$2" && pwd)/usr; export PKG_CONFIG_SYSROOT_DIR="${prefix%/usr}" ;;
    *) echo "usage: $0 --build BUILD_DIR | --root ROOT  SOURCE_DIR" >&2; exit 2 ;;
esac
source_dir=$(cd "$3" && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }

# The .pc file must name the folder it lies in, wherever the tree went.
pc=$(find "$prefix" -name txtsieve.pc -path '*/pkgconfig/*')
[ -n "$pc" ] || fail "no txtsieve.pc under $prefix"
libdir=$(cd "$(dirname "$pc")/.." && pwd)
export PKG_CONFIG_PATH="$libdir/pkgconfig"
[ "$(cd "$(pkg-config --variable=libdir txtsieve)" && pwd)" = "$libdir" ] || fail "txtsieve.pc's libdir is not $libdir"

so=$libdir/libtxtsieve.so.2
soname=$(readelf -d "$so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = libtxtsieve.so.2 ] || fail "SONAME is '$soname'"
exports=$(nm -D --defined-only "$so" | awk '{print $3}')
printf '%s\n' "$exports" | grep -q '^txtsieve_convert$' || fail "txtsieve_convert is not exported"
printf '%s\n' "$exports" | grep -q '^txtsieve_stream_write$' || fail "txtsieve_stream_write is not exported"
# The C interface is the whole ABI: no C++ symbol, whose layout could change.
stray=$(printf '%s\n' "$exports" | grep -Ev '^txtsieve_' || true)
[ -z "$stray" ] || fail "the library exports more than txtsieve_*:
$(printf '%s\n' "$stray" | c++filt | sed 's/^/  /')"

# The library is the engine alone: what belongs to a process (signals, ending
# it, printing, the environment, which only the C interface reads) and the
# command's front ends stay out of both libraries. Each object of the static
# library is looked at, so that the one allowed getenv is the C interface's.
process_calls='sigaction|signal|sigprocmask|pthread_sigmask|raise|kill|exit|_exit|quick_exit|printf|fprintf|puts|fputs|perror|stdout|stderr|getenv|secure_getenv'
front_ends='txtsieve::(run_batch|strip_file|normalise_name|install_signal_cleanup|arm_removal|disarm_removal|open_output|read_name|locale_from_environment|run_command_line)\('
archive=$libdir/libtxtsieve.a
calls=$(nm -A -u "$archive" | awk '{print $1, $NF}' | grep -E ":[^ ]* ($process_calls)(@.*)?$" | grep -Ev '/?c_api\.[^:]*: getenv$' || true)
[ -z "$calls" ] || fail "libtxtsieve.a calls what only a front end may:
$(printf '%s\n' "$calls" | sed 's/^/  /')"
calls=$(nm -D -u "$so" | awk '{print $NF}' | sed 's/@.*//' | grep -Ex "$process_calls" | grep -vx getenv || true)
[ -z "$calls" ] || fail "libtxtsieve.so.2 calls what only a front end may: $calls"
nm -D -u "$so" | grep -q ' getenv' || fail "libtxtsieve.so.2 does not read the environment: is the check still looking at the right thing?"
for lib in "$archive" "$so"; do
    found=$(nm -C --defined-only "$lib" 2>/dev/null | grep -E " $front_ends" || true)
    [ -z "$found" ] || fail "$(basename "$lib") holds parts of the command's front ends:
$(printf '%s\n' "$found" | sed 's/^/  /')"
done

cd "$work"
# -std=c99 -Wpedantic: the C header must be clean for a strict C compiler.
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Wpedantic -Werror -o convert_c "$source_dir/tests/consumer/convert.c" \
    $(pkg-config --cflags --libs txtsieve)
# The archive through pkg-config --static: its Libs.private and
# Requires.private must be the whole link.
# shellcheck disable=SC2046
cc -std=c99 -o convert_c_pc_static "$source_dir/tests/consumer/convert.c" $(pkg-config --cflags txtsieve) \
    "$libdir/libtxtsieve.a" $(pkg-config --static --libs txtsieve | sed 's/-ltxtsieve\( \|$\)//') 2>pc-static.log ||
    { cat pc-static.log; fail "a C program does not link libtxtsieve.a with pkg-config --static"; }
cmake -S "$source_dir/tests/consumer" -B cpp-build -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release >cpp.log 2>&1 ||
    { cat cpp.log; fail "find_package(txtsieve CONFIG) failed"; }
cmake --build cpp-build >>cpp.log 2>&1 || { cat cpp.log; fail "the C++ program did not build"; }
cmake -S "$source_dir/tests/consumer/static_c" -B static-build -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release \
    >static.log 2>&1 || { cat static.log; fail "find_package(txtsieve CONFIG) failed in a C project"; }
cmake --build static-build >>static.log 2>&1 ||
    { cat static.log; fail "a C project does not link txtsieve::txtsieve_static"; }
for program in convert_c cpp-build/convert_cpp; do
    readelf -d "$program" | grep -q 'NEEDED.*\[libtxtsieve\.so\.2\]' || fail "$program does not link libtxtsieve.so.2"
done
for program in static-build/convert_c_static convert_c_pc_static; do
    ! readelf -d "$program" | grep -q 'NEEDED.*\[libtxtsieve' || fail "$program links the shared library, not the archive"
done

# A page with links, and entities whose bytes differ between 437 and 850, read
# as 850: a program that dropped the code page would give other bytes. The
# consumers convert as `txtsieve PAGE` does (the layout), and with --classic
# as the old console does.
cat "$source_dir/tests/fixtures/page.htm" "$source_dir/tests/fixtures/entities.htm" > page.htm
export LC_ALL=x.CP850 LD_LIBRARY_PATH="$libdir"
for way in command c cpp c-static c-pc-static console c-classic cpp-classic; do mkdir "$way" && cp page.htm "$way/"; done
(cd command && "$prefix/bin/txtsieve" page.htm)
(cd console && echo page.htm | "$prefix/bin/txtsieve" >/dev/null)
(cd c && ../convert_c page.htm)
(cd cpp && ../cpp-build/convert_cpp page.htm)
(cd c-static && ../static-build/convert_c_static page.htm)
(cd c-pc-static && ../convert_c_pc_static page.htm)
(cd c-classic && ../convert_c --classic page.htm)
(cd cpp-classic && ../cpp-build/convert_cpp --classic page.htm)
grep -qx 'beans.htm' command/page.htm.url || fail "the command found no links"
grep -q 'HREF="beans.htm"' console/page.htm.url || fail "the old console found no links"
! cmp -s command/page.htm.txt console/page.htm.txt || fail "the layout and the old rules gave the same text"
for way in c cpp c-static c-pc-static; do
    cmp command/page.htm.txt "$way/page.htm.txt" || fail "$way: text differs from the command's"
    cmp command/page.htm.url "$way/page.htm.url" || fail "$way: links differ from the command's"
done
for way in c-classic cpp-classic; do
    cmp console/page.htm.txt "$way/page.htm.txt" || fail "$way: text differs from the old console's"
    cmp console/page.htm.url "$way/page.htm.url" || fail "$way: links differ from the old console's"
done
(cd c-classic && LC_ALL=C ../convert_c --classic page.htm)
! cmp -s console/page.htm.txt c-classic/page.htm.txt || fail "code pages 437 and 850 gave the same text"
echo "C, static C and C++ consumers match the command ($(wc -c < command/page.htm.txt) + $(wc -c < command/page.htm.url) bytes) and the old console"
