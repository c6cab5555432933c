// Small helpers over the CPython C API (stable ABI) shared by the module's
// files: an owning reference, and the type-name and error-text helpers the
// argument conversions use. Every function here needs the interpreter lock.
#pragma once

#include "py/python.h"

#include <string>
#include <string_view>
#include <utility>

namespace quorvane::py {

// Owns one strong reference; releases it on destruction.
class PyRef {
 public:
  PyRef() = default;
  // Takes over `owned` (a new reference, or nullptr).
  explicit PyRef(PyObject* owned) : p_(owned) {}
  ~PyRef() { Py_XDECREF(p_); }
  PyRef(PyRef&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  PyRef& operator=(PyRef&& other) noexcept {
    if (this != &other) {
      Py_XDECREF(p_);
      p_ = std::exchange(other.p_, nullptr);
    }
    return *this;
  }
  PyRef(const PyRef&) = delete;
  PyRef& operator=(const PyRef&) = delete;

  PyObject* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // Hands the reference to the caller.
  PyObject* release() { return std::exchange(p_, nullptr); }

 private:
  PyObject* p_ = nullptr;
};

// The UTF-8 text of a str (lone surrogates passed through), "" for
// anything else. Leaves no exception set.
std::string utf8_text(PyObject* s);

// The `__name__` of `obj`'s type ("int", "NoneType"); "?" if it cannot be read.
// Leaves no exception set.
std::string type_name(PyObject* obj);

// Sets `exc` with a UTF-8 message.
void set_error(PyObject* exc, const std::string& message);

// "'{type}' object cannot be converted to '{target}'" as a TypeError.
void set_cannot_convert(PyObject* obj, std::string_view target);

}  // namespace quorvane::py
