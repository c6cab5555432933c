"""The module and its class: import, attributes, the class's shape, and
construction over a file or an in-memory database."""

import importlib
import inspect
import os
import sqlite3
import subprocess
import sys
import time
import weakref
from pathlib import Path

import pytest

from conftest import MODULE_DIR, SOURCE_DIR, skip_if_not_built, subprocess_env

CLASS_DOC = (
    "Unified agent memory: facts, temporal state, and decision→outcome causal\n"
    "edges on one SQLite store, with a hippocampus-style retrieval engine.\n"
    "\n"
    "Example:\n"
    "    >>> from quorvane import Quorvane\n"
    '    >>> mem = Quorvane("~/.local/share/quorvane/quorvane.db")\n'
    '    >>> mem.record_decision("used Redis mutex", "deadlock under load",\n'
    '    ...                     "caused", "concurrency")\n'
    '    >>> print(mem.search_causal(query="cache stampede protection"))\n'
    "\n"
    "Optional embeddings / LLM features are configured through the same\n"
    "environment variables as the MCP server (QUORVANE_EMBED_API,\n"
    "QUORVANE_EMBED_KEY, QUORVANE_LLM_API, …); without them the\n"
    "memory degrades gracefully to BM25-only retrieval."
)


def test_module_attributes(quorvane):
    assert quorvane.__version__ == "0.10.0"
    assert quorvane.__doc__ == "quorvane: an agent memory system with a causal core."
    names = [n for n in vars(quorvane) if n in ("Quorvane", "_main", "__version__")]
    assert names == ["Quorvane", "_main", "__version__"]
    assert quorvane._main.__name__ == "_main"
    assert quorvane._main.__module__ == "quorvane"


def test_second_import_gives_the_same_module(quorvane):
    del sys.modules["quorvane"]
    try:
        again = importlib.import_module("quorvane")
        assert again is quorvane
    finally:
        sys.modules["quorvane"] = quorvane


def test_class_shape(quorvane):
    cls = quorvane.Quorvane
    assert cls.__module__ == "builtins"
    assert cls.__name__ == "Quorvane"
    assert cls.__text_signature__ == "(db_path)"
    assert str(inspect.signature(cls)) == "(db_path)"
    assert cls.__doc__ == CLASS_DOC

    with pytest.raises(TypeError):

        class Sub(cls):  # noqa: F841 - the class statement itself must fail
            pass

    mem = cls.in_memory()
    with pytest.raises(AttributeError):
        mem.anything = 1  # no instance dictionary
    with pytest.raises(TypeError):
        weakref.ref(mem)


def test_objects_hold_their_type_until_released(quorvane):
    cls = quorvane.Quorvane
    before = sys.getrefcount(cls)
    objects = [cls.in_memory() for _ in range(50)]
    assert sys.getrefcount(cls) == before + 50
    del objects
    assert sys.getrefcount(cls) == before


def test_in_memory_objects_are_isolated(quorvane):
    first = quorvane.Quorvane.in_memory()
    second = quorvane.Quorvane.in_memory()
    skip_if_not_built(first.record_fact("editor", "helix"), "record_fact")
    found = skip_if_not_built(first.search_facts("editor"), "search_facts")
    assert "helix" in found
    assert "helix" not in second.search_facts("editor")
    assert "helix" not in quorvane.Quorvane.in_memory().search_facts()


# ---- file databases ----


def test_home_expansion_creates_the_directory(quorvane, tmp_path, monkeypatch):
    home = tmp_path / "home"
    home.mkdir()
    monkeypatch.setenv("HOME", str(home))
    mem = quorvane.Quorvane("~/x/y.db")
    assert (home / "x" / "y.db").is_file()
    del mem
    # A HOME with a trailing slash is joined as it stands.
    monkeypatch.setenv("HOME", str(home) + "/")
    quorvane.Quorvane("~/z.db")
    assert (home / "z.db").is_file()


@pytest.mark.parametrize(
    "path, created",
    [
        ("~/x/y.db", "~/x/y.db"),  # HOME unset: a relative path under a directory named ~
        ("~", "~"),
        ("~user/a.db", "~user/a.db"),
        ("mem.db", "mem.db"),
    ],
)
def test_paths_used_as_they_stand(quorvane, tmp_path, monkeypatch, path, created):
    monkeypatch.chdir(tmp_path)
    if path.startswith("~/"):
        monkeypatch.delenv("HOME", raising=False)
    quorvane.Quorvane(path)
    assert (tmp_path / created).is_file()


def test_a_file_database_keeps_what_it_holds(quorvane, tmp_path):
    path = str(tmp_path / "keep.db")
    mem = quorvane.Quorvane(path)
    skip_if_not_built(mem.record_fact("language", "zig"), "record_fact")
    del mem
    again = quorvane.Quorvane(path)
    assert "zig" in skip_if_not_built(again.search_facts("language"), "search_facts")


def _prewarm_running():
    for comm in Path("/proc/self/task").glob("*/comm"):
        try:
            if comm.read_text().strip() == "memory-prewarm":
                return True
        except OSError:
            pass
    return False


def test_last_release_writes_the_cooccurrence_pairs(quorvane, tmp_path):
    path = tmp_path / "pairs.db"
    mem = quorvane.Quorvane(str(path))
    for i in range(3):
        skip_if_not_built(
            mem.record_decision(f"cache warmup step {i}", f"cache warmup latency fell {i}", "caused", "perf"),
            "record_decision",
        )
    deadline = time.monotonic() + 30
    while _prewarm_running() and time.monotonic() < deadline:
        time.sleep(0.01)
    assert not _prewarm_running()
    for _ in range(3):
        mem.search_memory("cache warmup latency")
    count = "SELECT COUNT(*) FROM cooccurrence_edges"
    with sqlite3.connect(path) as db:
        assert db.execute(count).fetchone()[0] == 0  # still buffered
    del mem  # the last handle: its release writes the buffered pairs
    with sqlite3.connect(path) as db:
        assert db.execute(count).fetchone()[0] > 0


def test_directory_that_cannot_be_created(quorvane, tmp_path):
    blocker = tmp_path / "plain-file"
    blocker.write_text("x")
    with pytest.raises(RuntimeError) as err:
        quorvane.Quorvane(str(blocker / "sub" / "m.db"))
    assert str(err.value) == "failed to create db dir: Not a directory (os error 20)"


@pytest.mark.parametrize("kind", ["directory", "not a database"])
def test_database_that_cannot_be_opened(quorvane, tmp_path, kind):
    if kind == "directory":
        path = tmp_path
    else:
        path = tmp_path / "junk.db"
        path.write_bytes(b"this is no SQLite file " * 200)
    with pytest.raises(RuntimeError) as err:
        quorvane.Quorvane(str(path))
    assert str(err.value).startswith("failed to open memory db: ")
    # Nothing stays open: the process holds no descriptor of the file.
    if kind != "directory":
        fds = os.listdir("/proc/self/fd")
        assert not any(os.path.realpath(f"/proc/self/fd/{fd}") == str(path) for fd in fds)


@pytest.mark.parametrize(
    "call, error, text",
    [
        ((5,), TypeError, "argument 'db_path': 'int' object cannot be converted to 'str'"),
        ((), TypeError, "Quorvane.__new__() missing 1 required positional argument: 'db_path'"),
        (("a", "b"), TypeError, "Quorvane.__new__() takes 1 positional arguments but 2 were given"),
        (("\udcff.db",), UnicodeEncodeError, None),
        (("a\0b.db",), RuntimeError, "failed to open memory db: the path contains a NUL character"),
    ],
)
def test_constructor_argument_errors(quorvane, tmp_path, monkeypatch, call, error, text):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(error) as err:
        quorvane.Quorvane(*call)
    if text is not None:
        assert str(err.value) == text


def test_keyword_argument_and_unknown_keyword(quorvane, tmp_path):
    quorvane.Quorvane(db_path=str(tmp_path / "kw.db"))
    with pytest.raises(TypeError) as err:
        quorvane.Quorvane(path="x.db")
    assert str(err.value) == "Quorvane.__new__() got an unexpected keyword argument 'path'"


def test_release_while_the_graph_still_builds_does_not_block(tmp_path):
    # Dropping the object at once leaves the last release to the prewarm
    # thread; the interpreter then exits normally.
    code = (
        "import sys, quorvane\n"
        "for _ in range(20):\n"
        "    quorvane.Quorvane(sys.argv[1])\n"
        "print('done')\n"
    )
    out = subprocess.run(
        [sys.executable, "-c", code, str(tmp_path / "quick.db")],
        env=subprocess_env(),
        capture_output=True,
        text=True,
        timeout=60,
    )
    assert out.returncode == 0, out.stderr
    assert out.stdout == "done\n"


def test_second_interpreter_is_refused(quorvane):
    interpreters = pytest.importorskip("_xxsubinterpreters")
    interp = interpreters.create()
    try:
        with pytest.raises(Exception) as err:
            interpreters.run_string(interp, f"import sys; sys.path.insert(0, {str(MODULE_DIR)!r}); import quorvane")
        assert "sub-interpreters" in str(err.value) or "subinterpreters" in str(err.value)
    finally:
        interpreters.destroy(interp)


def test_the_readme_example_finds_what_it_records(tmp_path):
    readme = (SOURCE_DIR / "README.md").read_text()
    example = readme.split("```python\n", 1)[1].split("```", 1)[0]
    run = subprocess.run([sys.executable, "-c", example], capture_output=True, text=True, timeout=60,
                         env=subprocess_env(HOME=str(tmp_path)), cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    assert "Found 1 past episode(s)" in run.stdout, run.stdout
    assert '"used a Redis mutex"' in run.stdout and '"deadlock under load"' in run.stdout
    assert (tmp_path / ".local/share/quorvane/quorvane.db").exists()
