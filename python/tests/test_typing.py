"""The type stub, as mypy reads it for a caller."""

from __future__ import annotations

import re
import subprocess
import sys
from pathlib import Path

import pytest

pytest.importorskip("mypy")

SAMPLE = Path(__file__).with_name("typing_sample.py")


def test_the_stub_types_a_caller() -> None:
    result = subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--cache-dir=/dev/null", "--python-version", "3.11", str(SAMPLE)],
        capture_output=True, text=True,
    )
    refused = {int(n) for n in re.findall(rf"{re.escape(SAMPLE.name)}:(\d+): error", result.stdout)}
    marked = {i for i, line in enumerate(SAMPLE.read_text().splitlines(), 1) if line.endswith("# error")}
    assert marked, "the sample marks no line"
    assert refused == marked, result.stdout
