"""txtsieve on a Dask cluster: web archives and pages converted where the
workers are, on whatever ``distributed.Client`` is current (or Dask's own
scheduler without one).

Each WARC file is one partition, read and converted by one task in bounded
memory, so a cluster's workers read files in parallel; the scheduling is
Dask's own.
"""

from __future__ import annotations

import os
from typing import Any, Dict, Iterable, List, Sequence, Union

import dask.bag as db

from . import _txtsieve, _warc_flags, convert, read_warc

__all__ = ["convert_files", "convert_warcs", "read_warcs"]

PathLike = Union[str, "os.PathLike[str]"]


def _paths(paths: Iterable[PathLike]) -> List[str]:
    found = [os.fspath(p) for p in paths]
    for p in found:
        if not isinstance(p, str):
            raise TypeError(f"paths: str paths are required, not {type(p).__name__}")
    return found


def _bag_of(paths: Sequence[str]) -> db.Bag:
    # One path a partition: each task reads one file.
    return db.from_sequence(paths, npartitions=max(1, len(paths)))


# Partitions are lists: a generator cannot travel between processes.
def _records_of(part: Sequence[str], options: Dict[str, Any]) -> List[Dict[str, Any]]:
    return [record._asdict() for path in part for record in read_warc(path, **options)]


def read_warcs(paths: Iterable[PathLike], **options: Any) -> db.Bag:
    """A bag of the converted HTML records of the WARC files, as dicts with
    the keys of ``txtsieve.Record``; one partition per file. Takes the
    options of ``txtsieve.read_warc``."""
    return _bag_of(_paths(paths)).map_partitions(_records_of, options)


def _jsonl_name(path: str) -> str:
    return os.path.basename(path) + ".jsonl"


def _convert_one(part: Sequence[str], out_dir: str, flags: int) -> List[Dict[str, int]]:
    counts = []
    for path in part:
        counts.append(_txtsieve.warc_to_jsonl(path, os.path.join(out_dir, _jsonl_name(path)), flags))
    return counts


def convert_warcs(paths: Iterable[PathLike], out_dir: PathLike, **options: Any) -> Dict[str, int]:
    """Writes ``out_dir/NAME.jsonl`` for each WARC file, NAME being its file
    name, with the bytes ``txtsieve --warc`` writes, one task a file, each in
    bounded memory. Gives ``{"converted": N, "skipped": N, "damaged": N}``
    over all the files. Two files of one name raise ValueError before
    anything starts; a file that cannot be read raises OSError."""
    found = _paths(paths)
    out = os.fspath(out_dir)
    seen: Dict[str, str] = {}
    for p in found:
        name = _jsonl_name(p)
        if name in seen:
            raise ValueError(f"{seen[name]} and {p} would both be written to {os.path.join(out, name)}")
        seen[name] = p
    flags, _ = _warc_flags(bool(options.pop("classic", False)), bool(options.pop("drop_scripts", False)))
    if options:
        raise TypeError(f"convert_warcs() got an unexpected keyword argument '{next(iter(options))}'")
    os.makedirs(out, exist_ok=True)
    total = {"converted": 0, "skipped": 0, "damaged": 0}
    if not found:
        return total
    per_file = _bag_of(found).map_partitions(_convert_one, out, flags).compute()
    for counts in per_file:
        for key in total:
            total[key] += int(counts[key])
    return total


def _page_of(path: str, options: Dict[str, Any]) -> Dict[str, Any]:
    with open(path, "rb") as f:
        page = convert(f.read(), **options)
    return {"path": path, "text": page.text, "links": page.links}


def _pages_of(part: Sequence[str], options: Dict[str, Any]) -> List[Dict[str, Any]]:
    return [_page_of(path, options) for path in part]


def convert_files(paths: Iterable[PathLike], **options: Any) -> db.Bag:
    """A bag of ``{"path", "text", "links"}`` for pages on a file system the
    workers share, converted with the options of ``txtsieve.convert``."""
    found = _paths(paths)
    # Pages are small: many to a partition keeps the tasks worth their cost.
    partitions = max(1, min(len(found), 4 * (os.cpu_count() or 1)))
    return db.from_sequence(found, npartitions=partitions).map_partitions(_pages_of, options)
