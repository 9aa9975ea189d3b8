"""What the generators of the named-reference rows share: the C++ string
literals, the rows themselves, and the writing to a file or standard output.
"""

import sys


def c_string(data: bytes) -> str:
    """A C++ string literal for data, readable where the bytes are ASCII."""
    out = []
    after_escape = False
    for b in data:
        ch = chr(b)
        if 0x20 <= b < 0x7F and ch not in '"\\':
            # A hex digit straight after \xHH would extend the escape.
            if after_escape and ch in "0123456789abcdefABCDEF":
                out.append('" "')
            out.append(ch)
            after_escape = False
        elif ch in '"\\':
            out.append("\\" + ch)
            after_escape = False
        else:
            out.append("\\x%02X" % b)
            after_escape = True
    return '"' + "".join(out) + '"'


def rows(entities: dict[str, str]) -> list[str]:
    """One row a line, {"name", "utf-8 bytes"} and the code points in a
    comment, sorted by name in byte order."""
    lines = []
    for name in sorted(entities, key=lambda n: n.encode()):
        chars = entities[name]
        points = " ".join("U+%04X" % ord(c) for c in chars)
        lines.append("{%s, %s},  // %s\n" % (c_string(name.encode()), c_string(chars.encode()), points))
    return lines


def write_rows(script: str, header: str, entities: dict[str, str]) -> int:
    """The generator's main: the header and the rows to the file named on
    the command line, or to standard output; the exit status."""
    text = header + "".join(rows(entities))
    if len(sys.argv) > 2:
        print("usage: %s [OUTPUT]" % script, file=sys.stderr)
        return 2
    if len(sys.argv) == 2:
        with open(sys.argv[1], "w", encoding="ascii", newline="\n") as f:
            f.write(text)
    else:
        sys.stdout.write(text)
    return 0
