"""HTML pages to plain text and link lists, on the txtsieve library.

``convert(page)`` converts one page held in memory; the work runs with the
GIL released, so threads convert pages at the same time.
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import Generic, List, TypeVar, Union

from . import _txtsieve

__all__ = ["Page", "Stream", "convert", "__version__"]

__version__: str = _txtsieve.version()

T = TypeVar("T", str, bytes)


@dataclass(frozen=True)
class Page(Generic[T]):
    """A converted page: its text and its link list, one entry a line."""

    text: T
    links: List[T]


def _code_page(code_page: object) -> int:
    if isinstance(code_page, bool) or not isinstance(code_page, int):
        raise TypeError(f"code_page: an int is required, not {type(code_page).__name__}")
    if code_page not in (437, 850):
        raise ValueError(f"txtsieve: unknown encoding '{code_page}' (known: 437, 850, UTF-8)")
    return code_page


def _page_bytes(page: object) -> Union[bytes, bytearray, memoryview]:
    if isinstance(page, str):
        raise TypeError("page: bytes are required, not str (encode it, or read the file in binary mode)")
    if not isinstance(page, (bytes, bytearray, memoryview)):
        raise TypeError(f"page: a bytes-like object is required, not {type(page).__name__}")
    return page


def _settings(classic: bool, code_page: object, utf8: bool, lf: bool, drop_scripts: bool) -> "tuple[int, int, bool]":
    """(code page, library flags, whether the outputs are str) for the options."""
    if not classic:
        raise ValueError("txtsieve: the layout for today is not available in this build")
    flags = 0
    if utf8:
        flags |= _txtsieve.UTF8
    else:
        _code_page(code_page)
    if lf:
        flags |= _txtsieve.LF
    if drop_scripts:
        flags |= _txtsieve.DROP_SCRIPTS
    return int(code_page) if not utf8 else 437, flags, False


def convert(
    page: Union[bytes, bytearray, memoryview],
    *,
    classic: bool = True,
    code_page: int = 437,
    utf8: bool = False,
    lf: bool = False,
    drop_scripts: bool = False,
) -> Page:
    """Converts one page held in memory.

    With ``classic=True`` the old rules give the command's ``--classic``
    bytes: ``text`` is ``bytes`` and ``links`` the tag lines as ``bytes``.
    """
    data = _page_bytes(page)
    text, links = _txtsieve.convert(data, *_settings(classic, code_page, utf8, lf, drop_scripts))
    return Page(text, links)


class Stream:
    """Converts a page that arrives in pieces, page after page.

    ``write(piece)`` gives the text made so far, ``finish()`` the rest of the
    text and every link; the next ``write`` then begins a new page. Takes the
    options of ``convert``.
    """

    def __init__(
        self,
        *,
        classic: bool = True,
        code_page: int = 437,
        utf8: bool = False,
        lf: bool = False,
        drop_scripts: bool = False,
    ) -> None:
        self._converter = _txtsieve.Converter(*_settings(classic, code_page, utf8, lf, drop_scripts))

    def write(self, piece: Union[bytes, bytearray, memoryview]):
        """Takes the page's next bytes; gives the text ready so far."""
        return self._converter.write(_page_bytes(piece))

    def finish(self) -> Page:
        """Ends the page: the rest of its text, and all its links."""
        text, links = self._converter.finish()
        return Page(text, links)

    def reset(self) -> None:
        """Abandons the page midway."""
        self._converter.reset()
