#include "py/quorvane_type.h"

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>
#include <utility>

#include "core/memory/open_memory.h"
#include "core/settings/env.h"
#include "py/arg_binding.h"
#include "py/py_ref.h"

namespace quorvane::py {
namespace {

constexpr const char kClassDoc[] =
    "Quorvane(db_path)\n--\n\n"
    "Unified agent memory: facts, temporal state, and decision\u2192outcome causal\n"
    "edges on one SQLite store, with a hippocampus-style retrieval engine.\n"
    "\n"
    "Example:\n"
    "    >>> from quorvane import Quorvane\n"
    "    >>> mem = Quorvane(\"~/.local/share/quorvane/quorvane.db\")\n"
    "    >>> mem.record_decision(\"used Redis mutex\", \"deadlock under load\",\n"
    "    ...                     \"caused\", \"concurrency\")\n"
    "    >>> print(mem.search_causal(query=\"cache stampede protection\"))\n"
    "\n"
    "Optional embeddings / LLM features are configured through the same\n"
    "environment variables as the MCP server (QUORVANE_EMBED_API,\n"
    "QUORVANE_EMBED_KEY, QUORVANE_LLM_API, \u2026); without them the\n"
    "memory degrades gracefully to BM25-only retrieval.";

constexpr std::string_view kLabel = "core";

// A leading "~/" becomes $HOME when HOME is set and valid UTF-8 ("~" alone
// and "~user/..." stay as they are).
std::string expand_home(std::string path) {
  if (path.size() < 2 || !path.starts_with("~/")) return path;
  auto home = settings::env_var("HOME");
  if (!home) return path;
  return fmt::format("{}/{}", *home, std::string_view(path).substr(2));
}

// Creates the parent directory of `path` and its missing ancestors.
bool create_parent_directory(const std::string& path) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (parent.empty()) return true;
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  if (!ec) return true;
  set_error(PyExc_RuntimeError,
            fmt::format("failed to create db dir: {} (os error {})", ec.message(), ec.value()));
  return false;
}

// Wraps `engine` in a new object of `type`; on failure the handle goes
// (which may be the engine's last release).
PyObject* new_object(PyTypeObject* type, std::shared_ptr<memory::MemoryEngine> engine, bool serial) {
  std::unique_ptr<std::mutex> lock;
  if (serial) {
    lock.reset(new (std::nothrow) std::mutex);
    if (!lock) return PyErr_NoMemory();
  }
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
  PyObject* self = alloc ? alloc(type, 0) : nullptr;
  if (self == nullptr) {
    if (!PyErr_Occurred()) PyErr_NoMemory();
    return nullptr;
  }
  auto* object = reinterpret_cast<QuorvaneObject*>(self);
  new (&object->engine) std::shared_ptr<memory::MemoryEngine>(std::move(engine));
  new (&object->serial) std::unique_ptr<std::mutex>(std::move(lock));
  return self;
}

PyObject* quorvane_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  static constexpr Param kParams[] = {{"db_path", true}};
  PyObject* values[1];
  if (!bind_arguments("Quorvane.__new__()", kParams, args, kwargs, values)) return nullptr;
  Text db_path;
  if (!to_text(values[0], "db_path", db_path)) return nullptr;
  if (db_path.view().find('\0') != std::string_view::npos) {
    // The file system would stop reading the name at the NUL and open another file.
    set_error(PyExc_RuntimeError, "failed to open memory db: the path contains a NUL character");
    return nullptr;
  }
  const std::string path = expand_home(std::string(db_path.view()));
  if (!create_parent_directory(path)) return nullptr;

  // The open and the schema bring-up run with the interpreter lock held.
  auto store = memory::open_memory_engine(path);
  if (!store.ok()) {
    set_error(PyExc_RuntimeError, fmt::format("failed to open memory db: {}", store.error().what()));
    return nullptr;
  }
  auto engine = memory::MemoryEngine::create(std::move(store).value(), kLabel);
  // The graph builds on its own thread; the object is usable at once.
  memory::MemoryEngine::spawn_graph_prewarm(engine);
  return new_object(type, std::move(engine), /*serial=*/false);
}

void quorvane_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  // Dropping the handle may be the engine's last release: it writes the
  // buffered co-occurrence pairs (one transaction) and closes the store,
  // here, with the interpreter lock held. A prewarm thread still building
  // holds a handle of its own; the release then happens on that thread.
  auto* object = reinterpret_cast<QuorvaneObject*>(self);
  object->serial.~unique_ptr();
  object->engine.~shared_ptr();
  auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  if (free_fn == nullptr) Py_FatalError("quorvane: the Quorvane type has no tp_free");
  free_fn(self);
  // Instances of a heap type hold a reference to it.
  Py_DECREF(reinterpret_cast<PyObject*>(type));
}

}  // namespace

PyTypeObject* quorvane_type() {
  static PyTypeObject* type = nullptr;
  if (type != nullptr) return type;
  static PyType_Slot slots[] = {
      {Py_tp_doc, const_cast<char*>(kClassDoc)},
      {Py_tp_new, reinterpret_cast<void*>(quorvane_new)},
      {Py_tp_methods, quorvane_methods()},
      {Py_tp_dealloc, reinterpret_cast<void*>(quorvane_dealloc)},
      {0, nullptr},
  };
  // "builtins." makes __module__ "builtins"; default flags only: no
  // subclassing, no garbage-collector tracking, no __dict__, no weak references.
  static PyType_Spec spec = {"builtins.Quorvane", static_cast<int>(sizeof(QuorvaneObject)), 0, Py_TPFLAGS_DEFAULT,
                             slots};
  type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&spec));
  return type;
}

PyObject* quorvane_in_memory(PyObject*, PyObject*) {
  auto store = store::CausalStore::open_in_memory();
  if (!store.ok()) {
    set_error(PyExc_RuntimeError, fmt::format("failed to open memory db: {}", store.error().what()));
    return nullptr;
  }
  // No prewarm thread: the graph of an in-memory store builds at its first recall.
  auto engine = memory::MemoryEngine::create(std::move(store).value(), kLabel);
  PyTypeObject* type = quorvane_type();
  if (type == nullptr) return nullptr;
  return new_object(type, std::move(engine), /*serial=*/true);
}

}  // namespace quorvane::py
