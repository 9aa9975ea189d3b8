#!/bin/sh
# Fails on any writable global data in the library ($1, libtxtsieve.a) other
# than the few named below, so that contexts on several threads share nothing
# by accident.
set -eu
# Allowed: the scratch files' memory budget (in_use, ceiling_bytes), the one
# ceiling that every context in the process draws on. The signal handler's
# slots belong to the command, not to the library.
allowed='txtsieve::\(anonymous namespace\)::(in_use|ceiling_bytes)$'
# Writable sections: .data, .bss and their per-symbol and thread-local forms;
# not .rodata or .data.rel.ro, and not the compiler's DW.ref unwinding cells.
found=$(objdump -t -C "$1" | awk '$0 ~ / O / && ($4 ~ /^\.(data|bss|tdata|tbss)/) && $4 !~ /^\.data\.rel\.ro/ && $0 !~ /DW\.ref\./' |
        sed 's/^.*	[0-9a-f]* *//; s/^\.hidden //')
[ -n "$found" ] || { echo "no writable global found at all: is $1 the library?"; exit 1; }
bad=$(printf '%s\n' "$found" | grep -Ev "$allowed" || true)
if [ -n "$bad" ]; then
    echo "writable globals not allowed in the library:"
    printf '  %s\n' "$bad"
    exit 1
fi
printf 'allowed writable globals:\n'; printf '%s\n' "$found" | sed 's/^/  /'
