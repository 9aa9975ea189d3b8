#!/bin/sh
# The manual page must render without a single warning.
warnings=$(man --warnings -E UTF-8 -l "$1" 2>&1 >/dev/null)
[ -z "$warnings" ] || { printf '%s\n' "$warnings"; exit 1; }
# And it must say what the outputs are.
man -l "$1" 2>/dev/null | grep -q 'URL file' || { echo "no description of the URL file"; exit 1; }
