"""Packages the CMake-built quorvane.abi3.so as a wheel for CPython 3.8 and
later (tag cp38-abi3): the module at the top level of site-packages, and a
`quorvane` console script that calls quorvane:_main.

scripts/build-wheel stages this file with the module and runs it; it reads
the module's path and version from QUORVANE_MODULE and QUORVANE_VERSION.
"""

import os
import shutil

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

MODULE = os.environ["QUORVANE_MODULE"]
VERSION = os.environ["QUORVANE_VERSION"]
HERE = os.path.dirname(os.path.abspath(__file__))


class CopyBuiltModule(build_ext):
    """Places the module CMake built instead of compiling anything."""

    def build_extension(self, ext):
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target) or ".", exist_ok=True)
        shutil.copyfile(MODULE, target)


def long_description():
    path = os.path.join(HERE, "README.md")
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            return f.read()
    return ""


setup(
    name="quorvane",
    version=VERSION,
    description="A memory engine for AI coding agents: facts, decisions and their outcomes in one SQLite file",
    long_description=long_description(),
    long_description_content_type="text/markdown",
    python_requires=">=3.8",
    ext_modules=[Extension("quorvane", sources=[], py_limited_api=True)],
    cmdclass={"build_ext": CopyBuiltModule},
    entry_points={"console_scripts": ["quorvane = quorvane:_main"]},
    options={"bdist_wheel": {"py_limited_api": "cp38"}},
    zip_safe=False,
)
