"""scripts/check-layers on a copy of the tree's include graph: the copy
passes as the tree stands, and each include planted against the stack gives
exactly one line naming it, and a failing exit."""

import os
import pathlib
import re
import shutil
import subprocess
import sys

import pytest

ROOT = pathlib.Path(os.environ.get("QUORVANE_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))
SCRIPT = ROOT / "scripts" / "check-layers"
INCLUDE = re.compile(r'^\s*#\s*include\s*"')


@pytest.fixture(scope="module")
def include_graph(tmp_path_factory):
    """The include lines of every source file of core/, cli/ and py/, and core/README.md."""
    root = tmp_path_factory.mktemp("graph")
    for top in ("core", "cli", "py"):
        for file in (ROOT / top).rglob("*"):
            if file.suffix not in (".h", ".cc") or not file.is_file():
                continue
            copy = root / file.relative_to(ROOT)
            copy.parent.mkdir(parents=True, exist_ok=True)
            lines = file.read_text(encoding="utf-8").splitlines()
            copy.write_text("".join(line + "\n" for line in lines if INCLUDE.match(line)), encoding="utf-8")
    shutil.copy(ROOT / "core" / "README.md", root / "core" / "README.md")
    return root


@pytest.fixture
def tree(include_graph, tmp_path):
    """A copy of the include graph of one's own to plant includes in."""
    return shutil.copytree(include_graph, tmp_path / "tree")


def check(root):
    return subprocess.run([sys.executable, str(SCRIPT), str(root)], capture_output=True, text=True)


def test_the_tree_as_it_stands_passes(tree):
    result = check(tree)
    assert (result.returncode, result.stdout) == (0, "")


def plant(root, path, include):
    """Appends `include` to the file at `path`; returns its line number."""
    file = root / path
    file.parent.mkdir(parents=True, exist_ok=True)
    lines = file.read_text(encoding="utf-8").splitlines() if file.exists() else []
    lines.append(include)
    file.write_text("\n".join(lines) + "\n", encoding="utf-8")
    return len(lines)


BACK_ARROWS = [
    # (file, include planted in it, the problem reported after "file:line: ")
    ("core/store/store.h", "core/memory/engine.h",
     "core/store includes core/memory/engine.h: core/memory is not below core/store in the stack"),
    ("core/retrieval/retrieve.h", "core/patterns/mine.h",
     "core/retrieval includes core/patterns/mine.h: core/patterns is not below core/retrieval in the stack"),
    ("core/memory/engine.cc", "cli/lib/print.h",
     "core/memory includes cli/lib/print.h: cli/lib is not below core/memory in the stack"),
    ("cli/lib/print.cc", "cli/commands/commands.h",
     "cli/lib includes cli/commands/commands.h: cli/commands is not below cli/lib in the stack"),
    ("cli/sync_client/clone.cc", "cli/app/entry.h",
     "cli/sync_client includes cli/app/entry.h: cli/app is not below cli/sync_client in the stack"),
    ("core/store/bm25_test.cc", "core/retrieval/retrieve.h",
     "core/store includes core/retrieval/retrieve.h: core/retrieval is not below core/store in the stack"),
    ("core/store/store.cc", "tests/support/temp_dir.h",
     "core/store includes tests/support/temp_dir.h: only tests include tests/support/"),
]


@pytest.mark.parametrize("path,include,problem", BACK_ARROWS, ids=[f"{p}->{i}" for p, i, _ in BACK_ARROWS])
def test_an_include_running_back_up_fails(tree, path, include, problem):
    line = plant(tree, path, f'#include "{include}"')
    result = check(tree)
    assert result.returncode == 1
    assert result.stdout.splitlines()[:-1] == [f"{path}:{line}: {problem}"]


def test_a_folder_missing_from_the_table_and_the_readme_fails(tree):
    plant(tree, "core/newfold/thing.h", '#include "core/util/error.h"')
    result = check(tree)
    assert result.returncode == 1
    assert result.stdout.splitlines()[:-1] == [
        "core/newfold: folder has no place in the layer table (scripts/check-layers)",
        "core/README.md: does not list core/newfold/",
    ]
