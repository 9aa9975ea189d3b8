import os
from _typeshed import ReadableBuffer
from typing import IO, Generic, Iterator, List, Literal, NamedTuple, Optional, TypeVar, Union, overload

__version__: str

# Any C-contiguous buffer (bytes, bytearray, memoryview, array, mmap...), taken as its bytes.
_BytesLike = ReadableBuffer
_Source = Union[str, os.PathLike[str], IO[bytes]]

_T = TypeVar("_T", str, bytes)

# str under the layout for today, bytes under the old rules (classic=True).
class Page(NamedTuple, Generic[_T]):
    text: _T
    links: List[_T]

class Record(NamedTuple, Generic[_T]):
    uri: str
    date: str
    record_id: str
    status: Optional[int]
    encoding: str
    text: _T
    links: List[_T]
    # None when the text is the whole payload's; else "length", "time",
    # "disconnect", "unspecified" (WARC-Truncated) or "damaged".
    truncated: Optional[str] = ...
    # False only under main=True, for a record too large for its main content (written whole).
    main: bool = ...

class WarcWarning(UserWarning): ...

@overload
def convert(
    page: _BytesLike,
    *,
    classic: Literal[False] = ...,
    input_encoding: Optional[str] = ...,
    base_url: Optional[str] = ...,
    crlf: bool = ...,
    main: bool = ...,
    format: Literal["text", "markdown"] = ...,  # with main=True, the main content's Markdown
    utf8: bool = ...,
    lf: bool = ...,
    drop_scripts: bool = ...,
) -> Page[str]: ...
@overload
def convert(
    page: _BytesLike,
    *,
    classic: Literal[True],
    code_page: int = ...,
    utf8: bool = ...,
    input_encoding: Optional[str] = ...,
    lf: bool = ...,
    drop_scripts: bool = ...,
) -> Page[bytes]: ...

class Stream(Generic[_T]):
    @overload
    def __init__(
        self: Stream[str],
        *,
        classic: Literal[False] = ...,
        input_encoding: Optional[str] = ...,
        base_url: Optional[str] = ...,
        crlf: bool = ...,
        main: bool = ...,
        format: Literal["text", "markdown"] = ...,
        utf8: bool = ...,
        lf: bool = ...,
        drop_scripts: bool = ...,
    ) -> None: ...
    @overload
    def __init__(
        self: Stream[bytes],
        *,
        classic: Literal[True],
        code_page: int = ...,
        utf8: bool = ...,
        input_encoding: Optional[str] = ...,
        lf: bool = ...,
        drop_scripts: bool = ...,
    ) -> None: ...
    def write(self, piece: _BytesLike) -> _T: ...
    def finish(self) -> Page[_T]: ...
    def reset(self) -> None: ...
    @property
    def encoding(self) -> Optional[str]: ...

@overload
def read_warc(
    source: _Source, *, classic: Literal[False] = ..., drop_scripts: bool = ..., main: bool = ...,
    format: Literal["text", "markdown"] = ...
) -> Iterator[Record[str]]: ...
@overload
def read_warc(source: _Source, *, classic: Literal[True], drop_scripts: bool = ...) -> Iterator[Record[bytes]]: ...
