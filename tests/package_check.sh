#!/bin/sh
# Checks the Debian packages that cpack left in $1: their names, sections and
# dependencies, that each file is in its package at Debian's place, that a
# program builds and runs against the unpacked library packages, and that
# lintian finds no error and no warning but the one it names as accepted.
# Installs lintian when it is missing.
set -eu
dir=$(cd "$1" && pwd)
source_dir=$(cd "$(dirname "$0")/.." && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }
version=$(dpkg-parsechangelog -l "$source_dir/packaging/changelog" -S Version)
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -q DEB_HOST_MULTIARCH)
tool=$dir/txtsieve_${version}_$arch.deb
runtime=$dir/libtxtsieve2_${version}_$arch.deb
dev=$dir/libtxtsieve-dev_${version}_$arch.deb
for deb in "$tool" "$runtime" "$dev"; do test -f "$deb" || fail "no $deb"; done

field() { dpkg-deb -f "$1" "$2"; }
[ "$(field "$tool" Section)" = text ] || fail "txtsieve is not in section text"
[ "$(field "$runtime" Section)" = libs ] || fail "libtxtsieve2 is not in section libs"
[ "$(field "$dev" Section)" = libdevel ] || fail "libtxtsieve-dev is not in section libdevel"
dev_depends=$(field "$dev" Depends | tr ',' '\n' | sed 's/^ *//; s/ *$//')
printf '%s\n' "$dev_depends" | grep -qx "libtxtsieve2 (= $version)" || fail "libtxtsieve-dev does not depend on libtxtsieve2 (= $version)"
# pkg-config answers for txtsieve only when every module that its
# Requires.private names is there: libtxtsieve-dev brings the package of each.
requires=$(dpkg-deb --fsys-tarfile "$dev" | tar -xO "./usr/lib/$multiarch/pkgconfig/txtsieve.pc" | sed -n 's/^Requires.private: *//p')
[ -n "$requires" ] || fail "txtsieve.pc names no Requires.private: is the check still looking at the right file?"
for module in $requires; do
    pc_file=$(pkg-config --variable=pcfiledir "$module")/$module.pc
    owner=$(dpkg -S "$pc_file" | sed 's/:.*//')
    [ -n "$owner" ] || fail "no package holds $pc_file"
    printf '%s\n' "$dev_depends" | sed 's/ .*//' | grep -qx "$owner" ||
        fail "libtxtsieve-dev does not depend on $owner, which holds $module.pc (txtsieve.pc's Requires.private)"
done
field "$tool" Depends | grep -q 'libc6' || fail "txtsieve has no dependency on libc6"
field "$tool" Description | grep -q 'As a Unix command' || fail "txtsieve's description tells nothing of the Unix command line"
field "$runtime" Depends | grep -q 'libstdc++6' || fail "libtxtsieve2 has no dependency on libstdc++6"
dpkg-deb -I "$runtime" shlibs | grep -qx "libtxtsieve 2 libtxtsieve2 (>= ${version%-*})" || fail "libtxtsieve2 has no shlibs entry"

# Each package's regular files and links, nothing more and nothing less.
contents() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ {print $6}' | sort; }
lib=./usr/lib/$multiarch
so=$(contents "$runtime" | grep "^$lib/libtxtsieve\.so\.2\.[0-9.]*$")
[ -n "$so" ] || fail "libtxtsieve2 has no $lib/libtxtsieve.so.2.*"
expect() {
    package=$1; shift
    printf '%s\n' "$@" "./usr/share/doc/$package/changelog.Debian.gz" "./usr/share/doc/$package/copyright" | sort > "$dir/expected"
    contents "$dir/${package}_${version}_$arch.deb" > "$dir/actual"
    diff -u "$dir/expected" "$dir/actual" || fail "$package holds other files than these"
}
expect txtsieve ./usr/bin/txtsieve ./usr/share/man/man1/txtsieve.1.gz
expect libtxtsieve2 "$so" "$lib/libtxtsieve.so.2"
expect libtxtsieve-dev "$lib/libtxtsieve.so" "$lib/libtxtsieve.a" \
    ./usr/include/txtsieve/txtsieve.h ./usr/include/txtsieve/txtsieve.hpp ./usr/share/man/man3/txtsieve.3.gz \
    "$lib/cmake/txtsieve/txtsieveConfig.cmake" "$lib/cmake/txtsieve/txtsieveConfigVersion.cmake" \
    "$lib/cmake/txtsieve/txtsieveTargets.cmake" "$lib/cmake/txtsieve/txtsieveTargets-release.cmake" \
    "$lib/pkgconfig/txtsieve.pc" ./usr/share/man/man3/txtsieve_warc.3.gz
rm -f "$dir/expected" "$dir/actual"

# The unpacked packages are an installed tree: the consumers must build and
# match the packaged command there, which also proves the .pc file and the
# CMake package point at the multiarch lib dir.
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
for deb in "$tool" "$runtime" "$dev"; do dpkg-deb -x "$deb" "$root"; done
"$source_dir/tests/consumer_test.sh" --root "$root" "$source_dir"
# And on a Debian system, pkg-config needs no -I or -L at all.
grep -qx 'prefix=/usr' "$root/usr/lib/$multiarch/pkgconfig/txtsieve.pc" || fail "txtsieve.pc does not name /usr as its prefix"

if ! command -v lintian >/dev/null; then
    echo "installing lintian"
    { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq lintian >/dev/null; } ||
        fail "lintian is missing and could not be installed (apt-get needs root)"
fi
# Every tag is shown, none suppressed. An error fails, and so does a warning,
# but for one that is accepted and then named in the summary: the packages
# are not uploaded to Debian, so there is no bug asking for them that the
# first changelog entry could close (initial-upload-closes-no-bugs).
accepted=initial-upload-closes-no-bugs
report=$(lintian --display-info --fail-on none "$tool" "$runtime" "$dev") || fail "lintian did not run"
[ -z "$report" ] || printf '%s\n' "$report"
errors=$(printf '%s\n' "$report" | sed -n 's/^E: [^ ]* \([^ ]*\).*/\1/p' | sort -u)
warnings=$(printf '%s\n' "$report" | sed -n 's/^W: [^ ]* \([^ ]*\).*/\1/p' | sort -u)
[ -z "$errors" ] || fail "lintian errors: $(echo $errors)"
unexpected=$(printf '%s\n' "$warnings" | grep -vx "$accepted" || true)
[ -z "$unexpected" ] || fail "lintian warnings: $(echo $unexpected)"
if [ -n "$warnings" ]; then
    count=$(printf '%s\n' "$report" | grep -c "^W: .* $accepted ")
    echo "lintian: no error; $count warning(s), all $accepted (accepted: not uploaded to Debian, no bug to close)"
else
    echo "lintian: no error and no warning on the three packages"
fi
