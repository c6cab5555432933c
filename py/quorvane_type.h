// The class Quorvane: a heap type whose instances each hold one shared
// handle of a MemoryEngine. The handle is set at creation and never changes,
// so instances need no lock of their own and any number of threads may call
// their methods at once. Every function here needs the interpreter lock.
#pragma once

#include "py/python.h"

#include <memory>
#include <mutex>

#include "core/memory/engine.h"

namespace quorvane::py {

struct QuorvaneObject {
  PyObject_HEAD
  std::shared_ptr<memory::MemoryEngine> engine;
  // In-memory objects only: their operations run one at a time. Their
  // pool's connections share one in-memory database without a write-ahead
  // log, where transactions of concurrent operations wait on each other's
  // locks until the busy timeout fails one of them. File objects have none
  // and run operations in parallel.
  std::unique_ptr<std::mutex> serial;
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

// The lock that serialises the operations of an in-memory object; nullptr
// for a file object.
inline std::mutex* serial_lock_of(PyObject* self) { return reinterpret_cast<QuorvaneObject*>(self)->serial.get(); }

// The method table of the class (methods.cc).
PyMethodDef* quorvane_methods();

}  // namespace quorvane::py
