/*
 * Implements the helpers declared beside PyRef: utf8_text encodes a str to UTF-8 bytes held in a
 * temporary PyRef, type_name reads the type's __name__ and passes it through utf8_text, and
 * set_cannot_convert builds its message from type_name before set_error raises it.
 */
#include "py/py_ref.h"

#include <fmt/format.h>

namespace quorvane::py {

std::string utf8_text(PyObject* s) {
  if (!PyUnicode_Check(s)) return {};
  PyRef bytes(PyUnicode_AsEncodedString(s, "utf-8", "surrogatepass"));
  if (!bytes) {
    PyErr_Clear();
    return {};
  }
  char* data = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_AsStringAndSize(bytes.get(), &data, &size) < 0) {
    PyErr_Clear();
    return {};
  }
  return std::string(data, static_cast<std::size_t>(size));
}

std::string type_name(PyObject* obj) {
  PyRef name(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(obj)), "__name__"));
  if (!name) {
    PyErr_Clear();
    return "?";
  }
  std::string text = utf8_text(name.get());
  return text.empty() ? "?" : text;
}

void set_error(PyObject* exc, const std::string& message) {
  PyRef text(PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace"));
  // If the message cannot be decoded, the decoder's own exception stays set instead of `exc`.
  if (!text) return;
  PyErr_SetObject(exc, text.get());
}

void set_cannot_convert(PyObject* obj, std::string_view target) {
  set_error(PyExc_TypeError, fmt::format("'{}' object cannot be converted to '{}'", type_name(obj), target));
}

}  // namespace quorvane::py
