"""HTML pages to plain text and link lists, on the txtsieve library.

``convert(page)`` converts one page held in memory by the layout for today:
UTF-8 text read from the page's own encoding, and its links resolved.
``convert(page, classic=True, ...)`` gives the old rules' bytes instead, as
the command's ``--classic`` does. ``Stream`` takes a page in pieces, and
``read_warc`` reads the HTML records of a web archive. The engine runs with
the GIL released, so threads convert at the same time.
"""

from __future__ import annotations

import errno
import functools
import os
import warnings
from typing import IO, Any, Iterator, List, NamedTuple, Optional, Tuple, Union

from . import _txtsieve

__all__ = ["Page", "Record", "Stream", "WarcWarning", "convert", "read_warc", "__version__"]

__version__: str = _txtsieve.version()

# Any C-contiguous buffer is taken as its bytes (see the stub).
BytesLike = Union[bytes, bytearray, memoryview]


class Page(NamedTuple):
    """A converted page: its text, and its links one a line."""

    text: Any
    links: List[Any]


class Record(NamedTuple):
    """One HTML record of a WARC file, converted.

    ``truncated`` is None when the text is the whole payload's; otherwise why
    it is not: the WARC-Truncated value ("length", "time", "disconnect",
    "unspecified" for any other) or "damaged" (the record was cut short by
    damage, told as a ``WarcWarning``; its text is that of what came).
    ``main`` is False only when ``main=True`` was asked and the record was too
    large for its main content (past 64 MiB): its text is then the whole page's.
    """

    uri: str
    date: str
    record_id: str
    status: Optional[int]
    encoding: str
    text: Any
    links: List[Any]
    truncated: Optional[str] = None
    main: bool = True


class WarcWarning(UserWarning):
    """A damaged WARC record, told as the command tells it."""


class _Settings(NamedTuple):
    code_page: int
    flags: int
    as_str: bool
    layout: bool


_UNSET: Any = object()


def _is_markdown(format: Any) -> bool:
    if format not in ("text", "markdown"):
        raise ValueError(f"unknown format: {format!r} (text or markdown)")
    return bool(format == "markdown")


@functools.lru_cache(maxsize=64)
def _settings(
    classic: bool, code_page: Any, utf8: bool, input_encoding: Optional[str], lf: bool, drop_scripts: bool,
    crlf: bool, base_url: bool, main: bool = False, format: str = "text",
) -> _Settings:
    """The library's flags for a set of options; ValueError in the command's words."""
    markdown = _is_markdown(format)
    if not classic:
        if code_page is not _UNSET:
            raise ValueError("code_page needs classic=True (the layout writes UTF-8)")
        if input_encoding == "none":
            raise ValueError("input_encoding='none' needs classic=True (the layout decodes every page)")
        # utf8, lf and drop_scripts are the layout's own ways already.
        flags = (_txtsieve.LAYOUT | (_txtsieve.CRLF if crlf else 0) | (_txtsieve.MAIN if main else 0)
                 | (_txtsieve.MARKDOWN if markdown else 0))
        return _Settings(437, flags, True, True)
    if main:
        raise ValueError("main needs the layout, not classic=True")
    if markdown:
        raise ValueError("format='markdown' needs the layout, not classic=True")
    if crlf:
        raise ValueError("crlf needs the layout, not classic=True")
    if base_url:
        raise ValueError("base_url needs the layout, not classic=True")
    flags = (_txtsieve.LF if lf else 0) | (_txtsieve.DROP_SCRIPTS if drop_scripts else 0)
    if utf8:
        if code_page is not _UNSET:
            raise ValueError("code_page and utf8=True name two encodings")
        flags |= _txtsieve.UTF8 if input_encoding == "none" else _txtsieve.UTF8 | _txtsieve.DECODE
        return _Settings(437, flags, False, False)
    if input_encoding is not None:
        raise ValueError("input_encoding decodes into UTF-8: give utf8=True, not a code page")
    number = 437 if code_page is _UNSET else code_page
    if isinstance(number, bool) or not isinstance(number, int):
        raise TypeError(f"code_page: an int is required, not {type(number).__name__}")
    if number not in (437, 850):
        raise ValueError(f"invalid encoding: '{number}' (code page 437 or 850, or UTF-8)")
    return _Settings(number, flags, False, False)


_LAYOUT = _settings(False, _UNSET, False, None, False, False, False, False)
_CLASSIC = _settings(True, _UNSET, False, None, False, False, False, False)

# convert() and Stream.finish() get their Page from the native part.
_txtsieve.set_page_type(Page)


def _check_str(name: str, value: Any) -> None:
    if value is not None and not isinstance(value, str):
        raise TypeError(f"{name}: a str is required, not {type(value).__name__}")


def _resolve(
    classic: bool, code_page: Any, utf8: bool, input_encoding: Optional[str], lf: bool, drop_scripts: bool,
    crlf: bool, base_url: Optional[str], main: bool = False, format: str = "text",
) -> _Settings:
    _check_str("input_encoding", input_encoding)
    _check_str("base_url", base_url)
    _check_str("format", format)
    return _settings(bool(classic), code_page, bool(utf8), input_encoding, bool(lf), bool(drop_scripts),
                     bool(crlf), base_url is not None, bool(main), format)


def _page_bytes(page: Any) -> Any:
    # Any other object with the buffer protocol is taken as its bytes (or
    # refused, in the same words) by the native part.
    if isinstance(page, str):
        raise TypeError("page: bytes are required, not str (read the file in binary mode; for a str in hand, "
                        "give page.encode() with input_encoding='utf-8', as the page may declare another encoding)")
    return page


def convert(
    page: BytesLike,
    *,
    classic: bool = False,
    code_page: int = _UNSET,
    utf8: bool = False,
    input_encoding: Optional[str] = None,
    lf: bool = False,
    drop_scripts: bool = False,
    base_url: Optional[str] = None,
    crlf: bool = False,
    main: bool = False,
    format: str = "text",
) -> Page:
    """Converts one page held in memory.

    By default the layout for today: ``text`` is a ``str`` and ``links`` the
    page's links as ``str``, resolved against ``base_url`` (an absolute URL)
    and the page's ``<base href>``; ``input_encoding`` names the page's
    encoding when the caller knows it (an HTTP charset, say), ``crlf``
    ends lines with CR LF, and ``main=True`` keeps the page's main content
    alone (its title line, the article, the links inside it), as the
    command's ``--main`` does; ``format="markdown"`` gives the text as
    Markdown (CommonMark with GitHub's pipe tables), the links as they are
    (with ``main=True``, the main content's Markdown). With ``classic=True`` the old rules give the
    command's ``--classic`` bytes: ``code_page`` 437 or 850, or ``utf8=True``
    (decoding included; ``input_encoding="none"`` passes the page's bytes
    through), ``lf`` and ``drop_scripts``; ``text`` is then ``bytes`` and
    ``links`` the tag lines as ``bytes``.

    Raises ValueError or TypeError for a wrong argument, MemoryError when
    memory runs out.
    """
    # Every Python step here runs with the GIL held, where threads wait for
    # each other: the layout's defaults take the shortest way.
    if (utf8 or lf or drop_scripts or crlf or main or code_page is not _UNSET or input_encoding is not None
            or base_url is not None or format != "text"):
        s = _resolve(classic, code_page, utf8, input_encoding, lf, drop_scripts, crlf, base_url, main, format)
    else:
        s = _CLASSIC if classic else _LAYOUT
    try:
        return _txtsieve.convert(page, s.code_page, s.flags, s.as_str, input_encoding, base_url)  # type: ignore[no-any-return]
    except TypeError:
        _page_bytes(page)  # a str: the advice
        raise


class Stream:
    """Converts a page that arrives in pieces, page after page.

    Takes the options of ``convert``. The engine hands its text out 64 KiB
    at a time: ``write(piece)`` gives what it has handed out since the last
    call, whole characters only (an empty piece until a page has made 64 KiB
    of text), and ``finish()`` the rest of the text and every link as a
    ``Page``; joined, the pieces are ``convert``'s text. The next ``write``
    then begins a new page with the same options and memory. A stream may be
    shared by threads: a call waits for another thread's call on the same
    stream to end. With ``main=True`` the text comes only at ``finish()``.
    """

    def __init__(
        self,
        *,
        classic: bool = False,
        code_page: int = _UNSET,
        utf8: bool = False,
        input_encoding: Optional[str] = None,
        lf: bool = False,
        drop_scripts: bool = False,
        base_url: Optional[str] = None,
        crlf: bool = False,
        main: bool = False,
        format: str = "text",
    ) -> None:
        s = _resolve(classic, code_page, utf8, input_encoding, lf, drop_scripts, crlf, base_url, main, format)
        self._converter = _txtsieve.Converter(s.code_page, s.flags, s.as_str)
        if s.flags & (_txtsieve.DECODE | _txtsieve.LAYOUT):
            self._converter.configure(input_encoding, base_url, s.layout)

    def write(self, piece: BytesLike) -> Any:
        """Takes the page's next bytes; gives the text the engine handed out."""
        return self._converter.write(_page_bytes(piece))

    def finish(self) -> Page:
        """Ends the page: the rest of its text, and all its links."""
        return self._converter.finish()  # type: ignore[no-any-return]

    def reset(self) -> None:
        """Abandons the page midway."""
        self._converter.reset()

    @property
    def encoding(self) -> Optional[str]:
        """The encoding the current or last page was read in, when decoded."""
        return self._converter.encoding()


# The file is read in pieces of this size: what one piece completes is
# held at once, so a small piece keeps a highly compressed file's records
# from piling up, while the cost of a call stays small beside its work.
_WARC_PIECE = 64 * 1024

# Damage met before a file's first record is held back, this many messages
# at most: a file with no record at all is refused, as the command refuses
# it, rather than warned about.
_HELD_DAMAGE = 1000


def _warc_flags(classic: bool, drop_scripts: bool, main: bool = False, format: str = "text") -> Tuple[int, bool]:
    _check_str("format", format)
    markdown = _is_markdown(format)
    if classic:
        if main:
            raise ValueError("main needs the layout, not classic=True")
        if markdown:
            raise ValueError("format='markdown' needs the layout, not classic=True")
        return _txtsieve.UTF8 | _txtsieve.LF | (_txtsieve.DROP_SCRIPTS if drop_scripts else 0), False
    return _txtsieve.LAYOUT | (_txtsieve.MAIN if main else 0) | (_txtsieve.MARKDOWN if markdown else 0), True


def read_warc(
    source: Union[str, "os.PathLike[str]", IO[bytes]],
    *,
    classic: bool = False,
    drop_scripts: bool = False,
    main: bool = False,
    format: str = "text",
) -> Iterator[Record]:
    """The HTML records of a WARC file (a path or a binary file), converted.

    Records come in file order, each as a ``Record``; damage is told by
    ``warnings.warn`` with the category ``WarcWarning``, as the command tells
    it, and a record it cut short after its heads were read still comes, with
    the text of what came and ``truncated == "damaged"``. Header fields that
    are not UTF-8 are decoded as the command writes them, each bad sequence as
    U+FFFD. A file that holds bytes but no WARC record at all raises
    ``ValueError`` in the command's words (an empty file gives no record).
    The file is read 64 KiB at a time and each record is handed over once
    read: memory holds the record being read (its text and links whole, as a
    ``Record`` holds them) and the records one piece completes, never the
    file. A non-blocking file whose ``read()`` gives None raises
    ``BlockingIOError``. With ``classic=True`` the old rules convert (UTF-8,
    LF), and ``text`` and ``links`` are ``bytes``; with ``main=True`` each
    record's main content (see ``Record.main``); with ``format="markdown"``
    the text is Markdown.
    """
    flags, as_str = _warc_flags(classic, drop_scripts, main, format)
    reader = _txtsieve.WarcReader(flags, as_str)
    if isinstance(source, (str, os.PathLike)):
        name = os.fsdecode(source)
        with open(source, "rb") as f:
            yield from _records(reader, f, name)
    else:
        if not hasattr(source, "read"):
            raise TypeError(f"source: a path or a binary file is required, not {type(source).__name__}")
        yield from _records(reader, source, getattr(source, "name", "<stream>"))


def _records(reader: Any, f: IO[bytes], name: Any) -> Iterator[Record]:
    def line(offset: int, what: str) -> str:
        return f"txtsieve: {name}: offset {offset}: bad WARC record: {what}"

    held: List[str] = []
    first: Optional[str] = None
    found = False  # a record of any type, converted or skipped
    while True:
        piece = f.read(_WARC_PIECE)
        if piece is None:
            raise BlockingIOError(errno.EAGAIN, f"{name}: read() gave no bytes yet: a non-blocking file is not supported")
        if isinstance(piece, str):
            raise TypeError("source: a binary file is required, not a text file")
        records, damage = reader.write(piece) if piece else reader.finish()
        lines = [line(offset, what) for offset, what in damage]
        if not found:
            first = first or next(iter(lines), None)
            counts = reader.counts()
            found = counts["converted"] + counts["skipped"] > 0
            held += lines
            lines, held = (held, []) if found else (held[:-_HELD_DAMAGE], held[-_HELD_DAMAGE:])
        for text in lines:
            warnings.warn(text, WarcWarning, stacklevel=3)
        for r in records:
            yield Record(*r)
        if not piece:
            break
    if not found and first is not None:
        more = reader.counts()["damaged"] - 1
        plural = "s" if more > 1 else ""
        raise ValueError(first + (f" (and {more} more damaged record{plural})" if more > 0 else ""))
