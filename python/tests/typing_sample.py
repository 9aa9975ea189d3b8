"""Checked by mypy in test_typing.py, never run: the stub's types as a
caller meets them. The lines marked `# error` must be refused."""

import array

import txtsieve

page = txtsieve.convert(b"<p>x")
text: str = page.text
links: list[str] = page.links
old = txtsieve.convert(b"<p>x", classic=True, code_page=850)
old_text: bytes = old.text
stream = txtsieve.Stream(base_url="https://example.com/")
piece: str = stream.write(b"<p>x")
rest: str = stream.finish().text
old_stream = txtsieve.Stream(classic=True, utf8=True)
old_piece: bytes = old_stream.write(b"<p>x")
for record in txtsieve.read_warc("crawl.warc.gz"):
    status: int | None = record.status
    record_text: str = record.text
from_ints: str = txtsieve.convert(array.array("i", b"<p>x ")).text
markdown: str = txtsieve.convert(b"<h1>x", format="markdown").text
wrong: bytes = page.text  # error
wrong_too: str = old.text  # error
txtsieve.convert("<p>x")  # error
