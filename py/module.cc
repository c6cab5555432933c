// Module initialisation: `import quorvane` runs PyInit_quorvane, the
// module's only exported symbol. The module body runs once per process and
// adds, in this order, the class Quorvane, the console entry _main and
// __version__; later imports get the same module object. The module keeps
// process-wide state (its engines' threads never call into Python) and so
// refuses a second interpreter.
#include "py/python.h"

#include <cstdint>

#include "py/console_entry.h"
#include "py/py_ref.h"
#include "py/quorvane_type.h"

// Part of the stable ABI from CPython 3.9 on. Declared weak: the module also
// loads into 3.8, where the symbol is missing and resolves to null.
extern "C" PyInterpreterState* PyInterpreterState_Get(void) __attribute__((weak));

namespace quorvane::py {
namespace {

PyModuleDef kModuleDef = {
    PyModuleDef_HEAD_INIT,
    "quorvane",
    "quorvane: an agent memory system with a causal core.",
    0,  // no per-module state; a second import calls PyInit again and gets the stored module
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// Process-wide state, created under the interpreter lock and kept until the process ends.
bool g_have_interpreter = false;
std::int64_t g_interpreter_id = -1;
PyObject* g_interpreter_modules = nullptr;  // 3.8: stands for the first interpreter
PyObject* g_module = nullptr;

// Records the interpreter of the first import; false with ImportError in any other.
bool check_interpreter() {
  std::int64_t id = -1;
  PyObject* modules = nullptr;
  if (PyInterpreterState_Get != nullptr) {
    id = PyInterpreterState_GetID(PyInterpreterState_Get());
    if (id < 0) {
      if (!PyErr_Occurred()) {
        PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
      }
      return false;
    }
  } else {
    // CPython 3.8 offers no interpreter id in its stable ABI: each
    // interpreter has its own sys.modules, held here so its address is
    // never reused by another.
    modules = PyImport_GetModuleDict();
    if (modules == nullptr) {
      if (!PyErr_Occurred()) {
        PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
      }
      return false;
    }
  }
  if (!g_have_interpreter) {
    g_have_interpreter = true;
    g_interpreter_id = id;
    if (modules != nullptr) {
      Py_INCREF(modules);
      g_interpreter_modules = modules;
    }
    return true;
  }
  if (id != g_interpreter_id || modules != g_interpreter_modules) {
    PyErr_SetString(PyExc_ImportError,
                    "quorvane does not support sub-interpreters: it can only be used in the interpreter "
                    "that imported it first");
    return false;
  }
  return true;
}

// Adds `value` (a new reference, consumed) to `module` as `name`.
bool add_object(PyObject* module, const char* name, PyObject* value) {
  if (value == nullptr) return false;
  if (PyModule_AddObject(module, name, value) < 0) {
    Py_DECREF(value);
    return false;
  }
  return true;
}

bool module_body(PyObject* module) {
  PyTypeObject* type = quorvane_type();
  if (type == nullptr) return false;
  Py_INCREF(reinterpret_cast<PyObject*>(type));
  if (!add_object(module, "Quorvane", reinterpret_cast<PyObject*>(type))) return false;

  PyRef module_name(PyModule_GetNameObject(module));
  if (!module_name) return false;
  PyRef main_fn(PyCFunction_NewEx(console_entry_def(), module, module_name.get()));
  if (!main_fn) return false;
  PyRef fn_name(PyObject_GetAttrString(main_fn.get(), "__name__"));
  if (!fn_name) return false;
  if (!PyUnicode_Check(fn_name.get())) {
    set_cannot_convert(fn_name.get(), "str");
    return false;
  }
  if (PyObject_SetAttr(module, fn_name.get(), main_fn.get()) < 0) return false;

  return PyModule_AddStringConstant(module, "__version__", QUORVANE_VERSION) == 0;
}

PyObject* init_module() {
  if (!check_interpreter()) return nullptr;
  if (g_module != nullptr) {
    Py_INCREF(g_module);
    return g_module;
  }
  PyRef module(PyModule_Create(&kModuleDef));
  if (!module) return nullptr;
  // On failure the module goes and a later import tries again.
  if (!module_body(module.get())) return nullptr;
  g_module = module.get();
  Py_INCREF(g_module);
  return module.release();
}

}  // namespace
}  // namespace quorvane::py

PyMODINIT_FUNC PyInit_quorvane(void) { return quorvane::py::init_module(); }
