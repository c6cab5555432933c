// The class Quorvane: a heap type whose instances each hold one shared
// handle of a MemoryEngine. The handle is set at creation and never changes,
// so instances need no lock of their own and any number of threads may call
// their methods at once. Every function here needs the interpreter lock.
#pragma once

#include "py/python.h"

#include <memory>

#include "core/memory/engine.h"

namespace quorvane::py {

struct QuorvaneObject {
  PyObject_HEAD
  std::shared_ptr<memory::MemoryEngine> engine;
};

// The type object, created on first need and kept for the process; nullptr
// with an exception set when the interpreter refuses the type. Borrowed.
PyTypeObject* quorvane_type();

// `Quorvane.in_memory()`: a new object over a fresh in-memory database.
PyObject* quorvane_in_memory(PyObject* cls, PyObject* unused);

// The engine of a Quorvane object (checked by the caller).
inline memory::MemoryEngine& engine_of(PyObject* self) {
  return *reinterpret_cast<QuorvaneObject*>(self)->engine;
}

// The method table of the class (methods.cc).
PyMethodDef* quorvane_methods();

}  // namespace quorvane::py
