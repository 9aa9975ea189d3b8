"""Stream: any split of a page gives convert()'s bytes."""

from __future__ import annotations

import threading
from typing import List

import txtsieve


def test_every_split_of_a_small_page(pages: List[bytes]) -> None:
    page = pages[0][:600]
    whole = txtsieve.convert(page, classic=True, utf8=True, lf=True)
    stream = txtsieve.Stream(classic=True, utf8=True, lf=True)
    for cut in range(len(page) + 1):
        text = stream.write(page[:cut]) + stream.write(page[cut:])
        rest = stream.finish()
        assert text + rest.text == whole.text, f"split at {cut}"
        assert rest.links == whole.links


def test_one_byte_at_a_time_and_reuse(pages: List[bytes]) -> None:
    stream = txtsieve.Stream(classic=True, code_page=850)
    for page in pages:
        text = b"".join(stream.write(page[i : i + 1]) for i in range(len(page)))
        rest = stream.finish()
        whole = txtsieve.convert(page, classic=True, code_page=850)
        assert text + rest.text == whole.text
        assert rest.links == whole.links


def test_reset_abandons_the_page() -> None:
    stream = txtsieve.Stream(classic=True, lf=True)
    stream.write(b"<p>first page, never finished <a href=x>")
    stream.reset()
    stream.write(b"<p>second")
    assert stream.finish() == txtsieve.convert(b"<p>second", classic=True, lf=True)


LAYOUT_PAGE = (
    "<title>Prüfung</title><p>café — naïve &eacute;<br>x<ul><li>eins<li>zwei</ul>"
    "<a href='sub/ä.htm'>l</a><table><tr><td>a<td>b</table>"
).encode()


def test_every_split_under_the_layout() -> None:
    whole = txtsieve.convert(LAYOUT_PAGE, base_url="https://example.com/")
    stream = txtsieve.Stream(base_url="https://example.com/")
    for cut in range(len(LAYOUT_PAGE) + 1):
        text = stream.write(LAYOUT_PAGE[:cut]) + stream.write(LAYOUT_PAGE[cut:])
        rest = stream.finish()
        assert text + rest.text == whole.text, f"split at {cut}"
        assert rest.links == whole.links
        assert stream.encoding == "UTF-8"


def test_text_comes_before_the_end_in_whole_characters() -> None:
    # Past the sniffer's window the text flows while the page is written.
    stream = txtsieve.Stream()
    piece = "<p>é".encode() * 30_000
    early = "".join(stream.write(piece[i : i + 4097]) for i in range(0, len(piece), 4097))
    rest = stream.finish().text
    assert early, "no text before finish()"
    assert early + rest == txtsieve.convert(piece).text


def test_a_declared_encoding_is_read() -> None:
    page = b'<meta charset="windows-1251"><p>\xcf\xf0\xe8\xe2\xe5\xf2'
    stream = txtsieve.Stream()
    stream.write(page)
    assert stream.finish().text == "Привет\n"
    assert stream.encoding == "windows-1251"


def test_one_stream_from_many_threads(pages: List[bytes]) -> None:
    # Calls on one stream wait for each other: whatever the order they come
    # in, none crashes, and the stream is sound after. Pages long enough for
    # the engine's calls, run with the GIL released, to overlap.
    pages = [page * 30 for page in pages]
    stream = txtsieve.Stream()
    errors: List[BaseException] = []

    def hammer(seed: int) -> None:
        try:
            for i in range(100):
                page = pages[(seed + i) % len(pages)]
                cut = (seed * 7 + i) % (len(page) + 1)
                assert isinstance(stream.write(page[:cut]), str)
                assert isinstance(stream.write(page[cut:]), str)
                if i % 7 == 3:
                    stream.reset()
                else:
                    done = stream.finish()
                    assert isinstance(done.text, str) and isinstance(done.links, list)
                encoding = stream.encoding
                assert encoding is None or isinstance(encoding, str)
        except BaseException as e:  # noqa: B036 - handed to the main thread
            errors.append(e)

    threads = [threading.Thread(target=hammer, args=(k,)) for k in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    stream.reset()
    for page in pages:
        stream.write(page)
        assert stream.finish() == txtsieve.convert(page)
