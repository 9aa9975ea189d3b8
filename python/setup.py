"""Builds the txtsieve extension with the project's own CMake build.

The extension is a thin pybind11 layer over the C library, so it is built by
the same CMake tree as the library (one engine, one set of flags); setuptools
only copies the result into the package.
"""

import os
import re
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent


def project_version() -> str:
    text = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    match = re.search(r"project\(txtsieve VERSION ([0-9.]+)", text)
    if not match:
        raise RuntimeError("no project version in CMakeLists.txt")
    return match.group(1)


class CMakeExtension(Extension):
    def __init__(self, name: str) -> None:
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext: Extension) -> None:
        target = Path(self.get_ext_fullpath(ext.name)).resolve()
        # One build tree beside the project's others, so that a reinstall is incremental.
        build_dir = ROOT / "build" / "python-extension"
        args = [
            f"-S{ROOT}",
            f"-B{build_dir}",
            "-DCMAKE_BUILD_TYPE=Release",
            "-DTXTSIEVE_TESTS=OFF",
            "-DTXTSIEVE_PYTHON=ON",
            f"-DPYTHON_EXECUTABLE={sys.executable}",
            f"-DTXTSIEVE_PYTHON_OUTPUT_DIR={target.parent}",
        ]
        try:
            import pybind11

            args.append(f"-Dpybind11_DIR={pybind11.get_cmake_dir()}")
        except ImportError:
            pass  # Debian's pybind11-dev puts its CMake files where CMake looks
        jobs = str(os.cpu_count() or 2)
        subprocess.run(["cmake", *args], check=True)
        subprocess.run(["cmake", "--build", str(build_dir), "--target", "txtsieve_python", "-j", jobs], check=True)


setup(
    version=project_version(),
    ext_modules=[CMakeExtension("txtsieve._txtsieve")],
    cmdclass={"build_ext": CMakeBuild},
    zip_safe=False,
)
