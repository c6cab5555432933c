"""The built module's binary interface: it exports only its init function,
imports from the interpreter only what CPython 3.8's stable ABI declares,
and does not link libpython (the interpreter that loads it provides the API)."""

import os
import re
import shutil
import subprocess
import sysconfig

import pytest

from conftest import MODULE_DIR

MODULE = MODULE_DIR / "quorvane.abi3.so"


def dynamic_symbols(*flags):
    out = subprocess.run(["nm", "-D", *flags, str(MODULE)], capture_output=True, text=True, check=True).stdout
    symbols = []
    for line in out.splitlines():
        parts = line.split()
        symbols.append((parts[-2], parts[-1]))  # (kind, name)
    return symbols


def stable_abi_names(limited_api):
    """Every identifier the Python headers declare when restricted to the
    stable ABI of `limited_api` (a Py_LIMITED_API value)."""
    compiler = shutil.which("cc") or shutil.which("gcc") or shutil.which("g++")
    include = sysconfig.get_paths()["include"]
    out = subprocess.run(
        [compiler, "-E", "-P", f"-DPy_LIMITED_API={limited_api}", f"-I{include}", "-x", "c", "-"],
        input="#include <Python.h>\n",
        capture_output=True,
        text=True,
        check=True,
    ).stdout
    return set(re.findall(r"[A-Za-z_][A-Za-z0-9_]*", out))


@pytest.fixture(scope="module", autouse=True)
def tools():
    if not shutil.which("nm"):
        pytest.skip("nm (binutils) is not installed")


def test_only_the_init_function_is_exported():
    defined = [name for _, name in dynamic_symbols("--defined-only")]
    assert defined == ["PyInit_quorvane"]


def test_imports_stay_inside_the_stable_abi():
    imported = [(kind, name) for kind, name in dynamic_symbols("--undefined-only") if re.match(r"_?Py", name)]
    assert imported, "the module imports nothing from the interpreter?"
    abi38 = stable_abi_names("0x03080000")
    strong = [name for kind, name in imported if kind == "U"]
    assert [n for n in strong if n not in abi38] == []
    # Weak imports are newer members of the stable ABI that the module only
    # uses when the running interpreter has them.
    newest = stable_abi_names("0x030B0000")
    weak = [name for kind, name in imported if kind in ("w", "v")]
    assert [n for n in weak if n not in newest] == []
    assert [n for n in weak if n in abi38] == []


def test_libpython_is_not_linked():
    out = subprocess.run(["readelf", "-d", str(MODULE)], capture_output=True, text=True, check=True).stdout
    needed = re.findall(r"\(NEEDED\).*\[(.*)\]", out)
    assert needed, out
    assert not [lib for lib in needed if lib.startswith("libpython")]


def test_file_name_is_the_abi3_name():
    assert MODULE.is_file()
    assert ".abi3.so" in [s for s in __import__("importlib.machinery").machinery.EXTENSION_SUFFIXES]
    assert os.access(MODULE, os.R_OK)
