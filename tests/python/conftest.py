"""Shared set-up of the Python module tests.

CTest runs each test file under /usr/bin/python3 with the built module's
directory in QUORVANE_PY_MODULE_DIR (default: build/release/py of this
tree). Model settings are cleared for the whole session so no real
configuration or endpoint is ever used; tests that need a model start the
fake model server and point the settings at it.
"""

import os
import subprocess
import sys
from pathlib import Path

import pytest

SOURCE_DIR = Path(os.environ.get("QUORVANE_SOURCE_DIR", Path(__file__).resolve().parents[2]))
MODULE_DIR = Path(os.environ.get("QUORVANE_PY_MODULE_DIR", SOURCE_DIR / "build" / "release" / "py"))
FAKE_MODEL_SERVER = Path(
    os.environ.get("QUORVANE_FAKE_MODEL_SERVER", SOURCE_DIR / "build" / "release" / "quorvane_fake_model_server")
)

MODEL_VARIABLES = (
    "QUORVANE_LLM_API",
    "QUORVANE_LLM_KEY",
    "QUORVANE_LLM_MODEL",
    "DEEPSEEK_API_KEY",
    "QUORVANE_EMBED_API",
    "QUORVANE_EMBED_KEY",
    "QUORVANE_EMBED_MODEL",
    "QUORVANE_HTTP_TIMEOUT_SECS",
    "QUORVANE_QUERY_PREFIX",
    "QUORVANE_DB",
)
for name in MODEL_VARIABLES:
    os.environ.pop(name, None)
os.environ["QUORVANE_CONFIG"] = "/nonexistent/quorvane-test/config.json"

sys.path.insert(0, str(MODULE_DIR))

NOT_BUILT = "❌ not built yet"


def skip_if_not_built(text, what):
    """Skips the calling test while the memory operation behind `what` still
    answers that it is not built (it switches on when the operation lands)."""
    if text == NOT_BUILT:
        pytest.skip(f"{what} is not built yet in the memory core")
    return text


@pytest.fixture(scope="session")
def quorvane():
    import quorvane as module

    return module


def subprocess_env(**extra):
    """The environment for a child interpreter that imports the built module."""
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([str(MODULE_DIR)] + [p for p in [env.get("PYTHONPATH")] if p])
    env.update({k: v for k, v in extra.items() if v is not None})
    for k, v in extra.items():
        if v is None:
            env.pop(k, None)
    return env


class FakeModel:
    """The fake OpenAI-style model service, run as a child process on 127.0.0.1."""

    def __init__(self, latency_ms=0, reply="{}"):
        self.proc = subprocess.Popen(
            [str(FAKE_MODEL_SERVER), "--latency-ms", str(latency_ms), "--reply", reply],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            text=True,
        )
        self.base_url = self.proc.stdout.readline().strip()
        if not self.base_url.startswith("http://127.0.0.1:"):
            self.close()
            raise RuntimeError(f"fake model server did not start: {self.base_url!r}")

    def variables(self):
        return {
            "QUORVANE_LLM_API": self.base_url,
            "QUORVANE_LLM_KEY": "test-key",
            "QUORVANE_LLM_MODEL": "fake-chat",
            "QUORVANE_EMBED_API": self.base_url,
            "QUORVANE_EMBED_KEY": "test-key",
            "QUORVANE_EMBED_MODEL": "fake-embed",
            "no_proxy": "127.0.0.1",
            "NO_PROXY": "127.0.0.1",
        }

    def close(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdout.close()
