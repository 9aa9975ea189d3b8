"""txtsieve on a Dask cluster: web archives and pages converted where the
workers are.

Where the work runs: on the ``distributed.Client`` that ``with
client.as_current():`` made current (or the default client), else on a
local process pool. An explicit ``scheduler=`` (``convert_warcs``'s
argument, or ``compute``'s for the bags) overrides that, and takes what
``compute(scheduler=...)`` takes; so does a scheduler named in
``dask.config`` (``dask.config.set(scheduler="sync")``), as everywhere in
Dask.

Each WARC file is one partition, read and converted by one task a piece at a
time, so a cluster's workers read files in parallel; the scheduling is
Dask's own.
"""

from __future__ import annotations

import os
import sys
import uuid
from typing import Any, Dict, Iterable, Iterator, List, Sequence, Tuple, Union

import dask.bag as db
from dask.bag.core import Item, reify
from dask.base import tokenize
from dask.highlevelgraph import HighLevelGraph

from . import _txtsieve, _warc_flags, convert, read_warc

__all__ = ["convert_files", "convert_warcs", "read_warcs"]

PathLike = Union[str, "os.PathLike[str]"]

_DASK_DEFAULT = db.Bag.__dask_scheduler__


def _current_client() -> Any:
    # A Client exists only where distributed was imported: no import here.
    distributed = sys.modules.get("distributed")
    if distributed is None:
        return None
    try:
        return distributed.Client.current()
    except ValueError:
        return None


def _current_get(dsk: Any, keys: Any, **kwargs: Any) -> Any:
    # Dask asks a collection for its scheduler only when neither compute's
    # scheduler= nor dask.config names one; Dask itself then ignores the
    # client made current by as_current().
    client = _current_client()
    if client is not None:
        return client.get(dsk, keys, **kwargs)
    return _DASK_DEFAULT(dsk, keys, **kwargs)


class _Item(Item):
    __dask_scheduler__ = staticmethod(_current_get)

    def apply(self, func: Any) -> Any:
        out = super().apply(func)
        out.__class__ = _Item
        return out


class _Bag(db.Bag):
    """A bag computed on the current client; so are the bags made from it by
    map, filter and the like, its reductions and take()."""

    __dask_scheduler__ = staticmethod(_current_get)

    def reduction(self, *args: Any, **kwargs: Any) -> Any:
        out = super().reduction(*args, **kwargs)
        if type(out) is Item:
            out.__class__ = _Item
        elif type(out) is db.Bag:
            out.__class__ = _Bag
        return out

    def take(self, k: int, npartitions: int = 1, compute: bool = True, warn: bool = True) -> Any:
        out = super().take(k, npartitions, compute=False, warn=warn)
        out.__class__ = _Bag
        return tuple(out.compute()) if compute else out


def _paths(paths: Iterable[PathLike]) -> List[str]:
    found = [os.fspath(p) for p in paths]
    for p in found:
        if not isinstance(p, str):
            raise TypeError(f"paths: str paths are required, not {type(p).__name__}")
    return found


def _file_key(path: str) -> Tuple[Any, ...]:
    # A file replaced or rewritten at the same path gets a new key, so that a
    # result the scheduler still holds for the old one is never taken for it.
    try:
        s = os.stat(path)
    except OSError:
        # Not seen from here (a file system only the workers see): a key of this call's own.
        return (path, uuid.uuid4().hex)
    return (path, s.st_dev, s.st_ino, s.st_size, s.st_mtime_ns, s.st_ctime_ns)


def _bag(prefix: str, token: str, tasks: List[Any]) -> _Bag:
    # One task a partition, its result made a list only where it leaves the
    # task: a map, filter or reduction fused after it consumes it one item at
    # a time.
    name = f"{prefix}-{token}"
    if not tasks:
        tasks = [[]]
    dsk = {(name, i): (reify, task) for i, task in enumerate(tasks)}
    return _Bag(HighLevelGraph.from_collections(name, dsk, dependencies=[]), name, len(tasks))


def _records_of(path: str, options: Dict[str, Any]) -> Iterator[Dict[str, Any]]:
    for record in read_warc(path, **options):
        yield record._asdict()


def read_warcs(
    paths: Iterable[PathLike], *, classic: bool = False, drop_scripts: bool = False, main: bool = False,
    format: str = "text"
) -> db.Bag:
    """A bag of the converted HTML records of the WARC files, as dicts with
    the keys of ``txtsieve.Record``; one partition per file, with the options
    of ``txtsieve.read_warc``.

    Each task reads its file a piece at a time and hands on one record at a
    time to what follows it in the same task (``map``, ``filter``, ``pluck``,
    a reduction such as ``count()``), which then holds what it keeps; a
    partition that leaves its task as it is (``compute()`` or ``persist()``
    of this bag itself) is a list of its file's records, text and links
    whole. The bag computes on the current client (see the module's help).
    A file is known by its path, inode, size and times, so that a file
    replaced at its path is read again.
    """
    options = {"classic": bool(classic), "drop_scripts": bool(drop_scripts), "main": bool(main), "format": format}
    _warc_flags(options["classic"], options["drop_scripts"], options["main"], format)  # refused here, not in every task
    found = _paths(paths)
    token = tokenize([_file_key(p) for p in found], options)
    return _bag("txtsieve-read-warcs", token, [(_records_of, p, options) for p in found])


def _convert_one(path: str, out_path: str, flags: int, gzip: bool) -> List[Dict[str, int]]:
    return [_txtsieve.warc_to_jsonl(path, out_path, flags, gzip)]


def convert_warcs(
    paths: Iterable[PathLike],
    out_dir: PathLike,
    *,
    classic: bool = False,
    drop_scripts: bool = False,
    gzip: bool = False,
    scheduler: Any = None,
    main: bool = False,
    format: str = "text",
) -> Dict[str, int]:
    """Writes ``out_dir/NAME.jsonl`` (``NAME.jsonl.gz`` with ``gzip=True``)
    for each WARC file, NAME being its file name, with the bytes ``txtsieve
    --warc -o out_dir`` writes, one task a file, each reading its file a
    piece at a time. Gives ``{"converted": N, "skipped": N, "damaged": N,
    "truncated": N}`` over all the files (the truncated being those of the
    converted whose line has a ``"truncated"`` key).

    Runs on ``scheduler`` when given (a ``Client``, or a name such as
    ``"sync"``), else on the client made current by ``with
    client.as_current():`` or the default client, else on a local process
    pool (see the module's help). Every call converts anew, whatever an
    earlier call left on the scheduler.

    Each output is written under a hidden name in ``out_dir``
    (``.NAME.jsonl.txtsieve-XXXXXX``) and renamed into place once whole, so a
    finished name is always a finished file; a failure removes it (a worker
    killed outright can leave the hidden file). An output replaced is a new
    file (mode 0666 less the umask): the old file's mode and other hard
    links are not kept, and another name of it keeps its old bytes. A
    symbolic link at an output's name raises OSError (ELOOP) and is left
    alone; an output that is the WARC file itself (a hard link of it)
    raises ValueError. Two files of one name raise ValueError before
    anything starts; a file that cannot be read or written raises OSError.
    ``main=True`` writes each record's main content, as ``--main`` does.
    """
    found = _paths(paths)
    out = os.fspath(out_dir)
    suffix = ".jsonl.gz" if gzip else ".jsonl"
    seen: Dict[str, str] = {}
    outputs = []
    for p in found:
        name = os.path.basename(p) + suffix
        if name in seen:
            raise ValueError(f"{seen[name]} and {p} would both be written to {os.path.join(out, name)}")
        seen[name] = p
        outputs.append(os.path.join(out, name))
    flags, _ = _warc_flags(bool(classic), bool(drop_scripts), bool(main), format)
    os.makedirs(out, exist_ok=True)
    total = {"converted": 0, "skipped": 0, "damaged": 0, "truncated": 0}
    if not found:
        return total
    # Each call's own keys: a scheduler still holding an earlier call's
    # results under the same key would hand them back without converting.
    tasks = [(_convert_one, p, o, flags, bool(gzip)) for p, o in zip(found, outputs)]
    bag = _bag("txtsieve-convert-warcs", uuid.uuid4().hex, tasks)
    for counts in bag.compute(scheduler=scheduler):
        for key in total:
            total[key] += int(counts[key])
    return total


def _pages_of(part: Sequence[str], options: Dict[str, Any]) -> Iterator[Dict[str, Any]]:
    for path in part:
        with open(path, "rb") as f:
            page = convert(f.read(), **options)
        yield {"path": path, "text": page.text, "links": page.links}


def convert_files(paths: Iterable[PathLike], **options: Any) -> db.Bag:
    """A bag of ``{"path", "text", "links"}`` for pages on a file system the
    workers share, converted with the options of ``txtsieve.convert``. The
    bag computes on the current client (see the module's help). A page is
    known by its path, inode, size and times, so that a page replaced at its
    path is converted again."""
    found = _paths(paths)
    convert(b"", **options)  # a wrong option is refused here, not in every task
    # Pages are small: many to a partition keeps the tasks worth their cost.
    count = max(1, min(len(found), 4 * (os.cpu_count() or 1)))
    size, extra = divmod(len(found), count)
    chunks: List[List[str]] = []
    start = 0
    for i in range(count if found else 0):
        end = start + size + (1 if i < extra else 0)
        chunks.append(found[start:end])
        start = end
    token = tokenize([_file_key(p) for p in found], options)
    return _bag("txtsieve-convert-files", token, [(_pages_of, chunk, options) for chunk in chunks])
