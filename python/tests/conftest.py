"""Fixtures shared by the tests: the command to compare against, and pages."""

from __future__ import annotations

import os
import shutil
import subprocess
from pathlib import Path
from typing import Callable, List

import pytest

ROOT = Path(__file__).resolve().parents[2]
FIXTURES = ROOT / "tests" / "fixtures"


@pytest.fixture(scope="session")
def command() -> Path:
    """The txtsieve binary the module's bytes are held to."""
    path = os.environ.get("TXTSIEVE_COMMAND") or shutil.which("txtsieve")
    if not path:
        pytest.fail("set TXTSIEVE_COMMAND to the txtsieve binary (make python-test does)")
    return Path(path)


@pytest.fixture(scope="session")
def pages() -> List[bytes]:
    """Small pages of every kind the fixtures and examples hold."""
    found = sorted(FIXTURES.glob("*.htm")) + sorted((ROOT / "examples").glob("*.htm"))
    return [p.read_bytes() for p in found]


@pytest.fixture()
def run_filter(command: Path, tmp_path: Path) -> Callable[..., "tuple[bytes, bytes]"]:
    """Runs the command as a filter on a page with the options given:
    (text, links) as it writes them."""

    def run(page: bytes, *options: str) -> "tuple[bytes, bytes]":
        links = tmp_path / "links"
        result = subprocess.run(
            [str(command), *options, f"--links={links}", "-"],
            input=page,
            capture_output=True,
            check=True,
            env={**os.environ, "LC_ALL": "C"},
        )
        return result.stdout, links.read_bytes()

    return run
