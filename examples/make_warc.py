#!/usr/bin/env python3
"""Writes a WARC file of HTML pages held on disk, as a crawler would have
stored them: a warcinfo record, then for each page a request record and a
response record (HTTP/1.1 200, text/html).

    examples/make_warc.py [OPTION]... -o OUT PAGE...
    examples/make_warc.py [OPTION]... -o OUT --list FILE

  -o OUT         the file to write ("-" for standard output)
  --gzip         one gzip member per record, as crawl archives come
  --gzip-whole   one gzip member for the whole file
  --codings      the responses take turns: plain, chunked, gzip, deflate,
                 chunked gzip (the payload is the same page each time)
  --base URL     the pages' URIs: URL followed by each name (http://example.com/)
  --list FILE    the pages' names, one a line, instead of operands
  --strip PATH   a prefix taken off each name before it is put after URL

Nothing is fetched: the bytes are the files' own, and the dates and record
IDs come from the names, so the same pages always make the same file.
"""
import argparse
import gzip
import sys
import uuid
import zlib

DATE = "2024-01-01T00:00:00Z"


def record(kind, headers, block):
    lines = ["WARC/1.0", "WARC-Type: " + kind]
    lines += ["%s: %s" % kv for kv in headers]
    lines.append("Content-Length: %d" % len(block))
    return ("\r\n".join(lines) + "\r\n\r\n").encode() + block + b"\r\n\r\n"


def chunked(body, size=4096):
    out = bytearray()
    for at in range(0, len(body), size):
        piece = body[at:at + size]
        out += b"%x;n=%d\r\n" % (len(piece), at // size) + piece + b"\r\n"
    return bytes(out) + b"0\r\nX-Checksum: none\r\n\r\n"


def response_block(page, coding):
    headers = [b"HTTP/1.1 200 OK", b"Content-Type: text/html"]
    body = page
    if coding in ("gzip", "chunked gzip"):
        body = gzip.compress(page, mtime=0)
        headers.append(b"Content-Encoding: gzip")
    elif coding == "deflate":
        body = zlib.compress(page)
        headers.append(b"Content-Encoding: deflate")
    if coding.startswith("chunked"):
        body = chunked(body)
        headers.append(b"Transfer-Encoding: chunked")
    else:
        headers.append(b"Content-Length: %d" % len(body))
    return b"\r\n".join(headers) + b"\r\n\r\n" + body


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("-o", dest="out", required=True)
    parser.add_argument("--gzip", action="store_true")
    parser.add_argument("--gzip-whole", action="store_true")
    parser.add_argument("--codings", action="store_true")
    parser.add_argument("--base", default="http://example.com/")
    parser.add_argument("--list")
    parser.add_argument("--strip", default="")
    parser.add_argument("pages", nargs="*")
    args = parser.parse_args()
    names = args.pages
    if args.list:
        with open(args.list, encoding="utf-8", errors="surrogateescape") as f:
            names = names + [line.rstrip("\n") for line in f if line.strip()]

    out = sys.stdout.buffer if args.out == "-" else open(args.out, "wb")
    whole = [] if args.gzip_whole else None

    def put(data):
        if whole is not None:
            whole.append(data)
        elif args.gzip:
            out.write(gzip.compress(data, compresslevel=6, mtime=0))
        else:
            out.write(data)

    put(record("warcinfo", [("WARC-Date", DATE), ("WARC-Record-ID", "<urn:uuid:%s>" % uuid.uuid5(uuid.NAMESPACE_URL, "warcinfo")),
                            ("Content-Type", "application/warc-fields")],
               b"software: make_warc.py\r\nformat: WARC File Format 1.0\r\n"))
    codings = ["plain", "chunked", "gzip", "deflate", "chunked gzip"]
    for n, name in enumerate(names):
        with open(name, "rb") as f:
            page = f.read()
        path = name[len(args.strip):] if name.startswith(args.strip) else name
        uri = args.base + path.lstrip("/")
        request = ("GET /%s HTTP/1.1\r\nHost: example.com\r\n\r\n" % path.lstrip("/")).encode()
        put(record("request", [("WARC-Target-URI", uri), ("WARC-Date", DATE),
                               ("WARC-Record-ID", "<urn:uuid:%s>" % uuid.uuid5(uuid.NAMESPACE_URL, "request " + uri)),
                               ("Content-Type", "application/http; msgtype=request")], request))
        coding = codings[n % len(codings)] if args.codings else "plain"
        put(record("response", [("WARC-Target-URI", uri), ("WARC-Date", DATE),
                                ("WARC-Record-ID", "<urn:uuid:%s>" % uuid.uuid5(uuid.NAMESPACE_URL, uri)),
                                ("Content-Type", "application/http; msgtype=response")],
                   response_block(page, coding)))
    if whole is not None:
        out.write(gzip.compress(b"".join(whole), compresslevel=6, mtime=0))
    if out is not sys.stdout.buffer:
        out.close()


if __name__ == "__main__":
    main()
