"""The wheel as users install it: built offline by scripts/build-wheel,
installed with `pip install --no-index` into a fresh virtual environment of
every CPython 3.8 or later found on this machine, where `import quorvane`
works and the `quorvane` console script runs the command line (and stops on
Ctrl-C while it serves MCP)."""

import glob
import json
import os
import shutil
import signal
import subprocess
import sys
import zipfile
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import pytest

from conftest import MODULE_DIR, SOURCE_DIR

HELP_TEXT = (SOURCE_DIR / "tests" / "e2e" / "golden" / "help.txt").read_text()
PROBE = "import sys, platform; print(platform.python_implementation(), sys.version_info[0], sys.version_info[1], sys.executable)"


def candidate_interpreters():
    """Debian's interpreter, the python3.N found on the PATH, and pyenv's
    installs when there are any."""
    names = ["/usr/bin/python3", sys.executable]
    for minor in range(8, 20):
        found = shutil.which(f"python3.{minor}")
        # pyenv's shims only dispatch to the installs listed below.
        if found and os.path.basename(os.path.dirname(found)) != "shims":
            names.append(found)
    pyenv_root = os.environ.get("PYENV_ROOT", os.path.expanduser("~/.pyenv"))
    names += sorted(glob.glob(os.path.join(pyenv_root, "versions", "*", "bin", "python3")))
    unique = {}
    for name in names:
        unique.setdefault(os.path.realpath(name), name)
    return list(unique.values())


def discover():
    """One entry per distinct CPython >= 3.8 that can make virtual environments."""
    found = {}
    for name in candidate_interpreters():
        try:
            out = subprocess.run([name, "-c", PROBE], capture_output=True, text=True, timeout=20)
        except (OSError, subprocess.TimeoutExpired):
            continue
        if out.returncode != 0 or not out.stdout.strip():
            continue  # e.g. a pyenv shim for a version that is not selected
        impl, major, minor, executable = out.stdout.split(maxsplit=3)
        if impl != "CPython" or (int(major), int(minor)) < (3, 8):
            continue
        real = os.path.realpath(executable.strip())
        found.setdefault(real, f"{major}.{minor}")
    return sorted(((version, real) for real, version in found.items()), key=lambda v: [int(x) for x in v[0].split(".")])


INTERPRETERS = discover()


@pytest.fixture(scope="module")
def wheel(tmp_path_factory):
    out_dir = tmp_path_factory.mktemp("dist")
    built = subprocess.run(
        [str(SOURCE_DIR / "scripts" / "build-wheel"), str(MODULE_DIR / "quorvane.abi3.so"), str(out_dir)],
        capture_output=True,
        text=True,
        timeout=240,
    )
    assert built.returncode == 0, built.stderr
    return Path(built.stdout.strip().splitlines()[-1])


def test_wheel_name_and_contents(wheel):
    assert wheel.name == "quorvane-0.10.0-cp38-abi3-linux_x86_64.whl"
    with zipfile.ZipFile(wheel) as whl:
        names = whl.namelist()
        assert "quorvane.abi3.so" in names
        entry_points = whl.read("quorvane-0.10.0.dist-info/entry_points.txt").decode()
        metadata = whl.read("quorvane-0.10.0.dist-info/METADATA").decode()
        tags = whl.read("quorvane-0.10.0.dist-info/WHEEL").decode()
    assert "[console_scripts]" in entry_points and "quorvane = quorvane:_main" in entry_points
    assert "Requires-Python: >=3.8" in metadata
    assert "Tag: cp38-abi3-linux_x86_64" in tags
    assert "Root-Is-Purelib: false" in tags


def make_venv(python, wheel, where):
    """A fresh virtual environment of `python` with the wheel installed; its
    directory, or an error text."""
    env = {k: v for k, v in os.environ.items() if not k.startswith(("PYTHON", "PIP_", "VIRTUAL_ENV", "PYENV_VERSION"))}
    steps = [
        [python, "-m", "venv", str(where)],
        [str(where / "bin" / "python"), "-m", "pip", "install", "--no-index", "--no-deps",
         "--disable-pip-version-check", "--no-cache-dir", "--quiet", str(wheel)],
    ]
    for step in steps:
        out = subprocess.run(step, capture_output=True, text=True, timeout=240, env=env)
        if out.returncode != 0:
            return f"{' '.join(step)} failed:\n{out.stdout}{out.stderr}"
    return where


@pytest.fixture(scope="module")
def venvs(wheel, tmp_path_factory):
    root = tmp_path_factory.mktemp("venvs")
    with ThreadPoolExecutor(max_workers=4) as pool:
        jobs = {
            name: pool.submit(make_venv, name, wheel, root / f"venv{i}")
            for i, (_, name) in enumerate(INTERPRETERS)
        }
        return {name: job.result() for name, job in jobs.items()}


def clean_env(tmp_path):
    env = {k: v for k, v in os.environ.items() if not k.startswith(("PYTHON", "VIRTUAL_ENV", "PYENV_VERSION"))}
    env.update(HOME=str(tmp_path), QUORVANE_CONFIG=str(tmp_path / "config.json"), QUORVANE_DB=str(tmp_path / "m.db"))
    return env


def test_debian_interpreter_is_among_them():
    assert any(os.path.realpath(name) == os.path.realpath("/usr/bin/python3") for _, name in INTERPRETERS)


@pytest.mark.parametrize("version, python", INTERPRETERS, ids=[f"{v}-{p}" for v, p in INTERPRETERS])
def test_import_and_console_script(venvs, version, python, tmp_path):
    venv = venvs[python]
    assert isinstance(venv, Path), venv
    env = clean_env(tmp_path)
    # The installed module, not the build tree's, is what gets imported.
    imported = subprocess.run(
        [str(venv / "bin" / "python"), "-c",
         "import quorvane; m = quorvane.Quorvane.in_memory(); "
         "print(quorvane.__version__, quorvane.__file__, m.invalidate_pattern(1))"],
        capture_output=True, text=True, timeout=60, env=env, cwd=tmp_path,
    )
    assert imported.returncode == 0, imported.stderr
    got_version, path, answer = imported.stdout.strip().split(" ", 2)
    assert got_version == "0.10.0"
    assert path.startswith(str(venv))
    assert answer == "❌ Pattern edge #1 not found."

    helped = subprocess.run([str(venv / "bin" / "quorvane"), "help"],
                            capture_output=True, text=True, timeout=60, env=env, cwd=tmp_path)
    assert helped.returncode == 0, helped.stderr
    assert helped.stdout == HELP_TEXT


def test_ctrl_c_stops_the_console_script_serving_mcp(venvs, tmp_path):
    debian = os.path.realpath("/usr/bin/python3")
    venv = venvs[debian] if debian in venvs else next(iter(venvs.values()))
    assert isinstance(venv, Path), venv
    proc = subprocess.Popen([str(venv / "bin" / "quorvane")], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, env=clean_env(tmp_path), cwd=tmp_path)
    try:
        proc.stdin.write(json.dumps({
            "jsonrpc": "2.0", "id": 1, "method": "initialize",
            "params": {"protocolVersion": "2025-06-18", "capabilities": {},
                       "clientInfo": {"name": "pytest", "version": "1"}},
        }) + "\n")
        proc.stdin.flush()
        assert json.loads(proc.stdout.readline())["id"] == 1  # serving
        proc.send_signal(signal.SIGINT)
        status = proc.wait(timeout=15)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
            pytest.fail("the console script kept serving after SIGINT")
        proc.stdin.close()
        proc.stdout.close()
        proc.stderr.close()
    assert status == -signal.SIGINT
