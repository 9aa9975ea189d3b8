"""Stream: any split of a page gives convert()'s bytes."""

from __future__ import annotations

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
