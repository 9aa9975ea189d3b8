import os
from typing import Any, Dict, Iterable, Literal, Union

import dask.bag

_PathLike = Union[str, os.PathLike[str]]

def read_warcs(
    paths: Iterable[_PathLike],
    *,
    classic: bool = ...,
    drop_scripts: bool = ...,
    main: bool = ...,
    format: Literal["text", "markdown"] = ...,
) -> dask.bag.Bag: ...
def convert_warcs(
    paths: Iterable[_PathLike],
    out_dir: _PathLike,
    *,
    classic: bool = ...,
    drop_scripts: bool = ...,
    gzip: bool = ...,
    scheduler: Any = ...,
    main: bool = ...,
    format: Literal["text", "markdown"] = ...,
) -> Dict[str, int]: ...
def convert_files(paths: Iterable[_PathLike], **options: Any) -> dask.bag.Bag: ...
