#!/bin/sh
# tools/need-packages against stand-ins for dpkg-query, id, sudo and apt-get:
# it installs only what is missing, as root or through sudo, and otherwise
# stops with the line to run, installing nothing.
set -u
tool="$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
check() { # what, expected, actual
    if [ "$2" != "$3" ]; then echo "FAIL: $1"; echo "  expected: $2"; echo "  actual:   $3"; fail=1; fi
}

mkdir "$work/bin"
# Installed: have-a, have-b. Everything else is unknown to dpkg.
cat > "$work/bin/dpkg-query" <<'STUB'
#!/bin/sh
for last; do :; done
case "$last" in have-*) printf 'install ok installed' ;; *) exit 1 ;; esac
STUB
cat > "$work/bin/apt-get" <<'STUB'
#!/bin/sh
echo "apt-get $*" >> "$LOG"
STUB
cat > "$work/bin/sudo" <<'STUB'
#!/bin/sh
echo "sudo" >> "$LOG"
exec "$@"
STUB
printf '#!/bin/sh\necho "$UID_SEEN"\n' > "$work/bin/id"
chmod +x "$work/bin/"*
# Only the stand-ins and the shell's own basics.
base="$work/bin:/usr/bin:/bin"
export LOG="$work/log"

# Nothing missing: nothing run, status 0.
: > "$LOG"
UID_SEEN=0 PATH="$base" sh "$tool" have-a have-b > "$work/out" 2>&1
check "nothing missing: status" 0 $?
check "nothing missing: apt-get not run" "" "$(cat "$LOG")"

# Root: apt-get installs just the missing ones, and says which.
: > "$LOG"
UID_SEEN=0 PATH="$base" sh "$tool" have-a need-x need-y > "$work/out" 2>&1
check "root: status" 0 $?
check "root: says what" "installing what this machine lacks: need-x need-y" "$(cat "$work/out")"
check "root: apt-get" "apt-get update -qq
apt-get install -y -qq --no-install-recommends need-x need-y" "$(cat "$LOG")"

# Not root, sudo there: through sudo.
: > "$LOG"
UID_SEEN=1000 PATH="$base" sh "$tool" need-x > "$work/out" 2>&1
check "sudo: status" 0 $?
check "sudo: apt-get through sudo" "sudo
apt-get update -qq
sudo
apt-get install -y -qq --no-install-recommends need-x" "$(cat "$LOG")"

# Not root, no sudo: the exact line to run, status 1, nothing run.
rm "$work/bin/sudo"
mkdir "$work/nosudo"
for t in dpkg-query apt-get id; do ln -s "$work/bin/$t" "$work/nosudo/$t"; done
: > "$LOG"
UID_SEEN=1000 PATH="$work/nosudo:/usr/bin:/bin" sh "$tool" have-a need-x > "$work/out" 2>&1
status=$?
if command -v sudo >/dev/null 2>&1; then
    echo "SKIP: this machine has its own sudo on PATH"
else
    check "no sudo: status" 1 $status
    check "no sudo: the line to run" "this machine lacks: need-x
not root and no sudo here; as root, run:
  apt-get install -y need-x" "$(cat "$work/out")"
    check "no sudo: apt-get not run" "" "$(cat "$LOG")"
fi

[ $fail -eq 0 ] && echo "need-packages: all cases passed"
exit $fail
