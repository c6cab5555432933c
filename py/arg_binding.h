// Binding and conversion of Python call arguments for the Quorvane class.
//
// The binder matches positional and keyword arguments to a fixed parameter
// list and raises the TypeError texts Python users know from ordinary
// functions ("Quorvane.trace_cause() missing 1 required positional argument:
// 'outcome_description'"). The converters turn one bound argument into an
// owned C++ value; a TypeError they raise is re-raised as "argument '{name}':
// {message}" (its cause kept), anything else (OverflowError,
// UnicodeEncodeError) unchanged. All functions need the interpreter lock and
// return false with a Python exception set on failure.
#pragma once

#include "py/python.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "py/py_ref.h"

namespace quorvane::py {

struct Param {
  const char* name;
  bool required;  // required parameters come first
};

// Binds `args` (a tuple) and `kwargs` (a dict or nullptr) to `params`:
// out[i] becomes a borrowed reference to the value of params[i], or nullptr
// when it was not given. `function` names the callable in messages, e.g.
// "Quorvane.trace_cause()".
bool bind_arguments(std::string_view function, std::span<const Param> params, PyObject* args, PyObject* kwargs,
                    std::span<PyObject*> out);

// UTF-8 text of a str, kept in the bytes object that encoding produced; the
// view stays valid while the Text lives, with or without the interpreter
// lock. Destroy it with the lock held.
class Text {
 public:
  Text() = default;
  std::string_view view() const { return view_; }

 private:
  friend bool to_text(PyObject*, const char*, Text&);
  PyRef bytes_;
  std::string_view view_;
};

// text: a str.
bool to_text(PyObject* value, const char* param, Text& out);
// optional count: an index object, not negative, or absent.
bool to_opt_count(PyObject* value, const char* param, std::optional<std::uint64_t>& out);
// edge id: an index object within the signed 64-bit range.
bool to_edge_id(PyObject* value, const char* param, std::int64_t& out);
// optional number: anything float() would take without parsing text, or absent.
bool to_opt_number(PyObject* value, const char* param, std::optional<double>& out);
// optional flag: True or False (or numpy's bool scalar), or absent.
bool to_opt_flag(PyObject* value, const char* param, std::optional<bool>& out);
// flag with default: as above, `fallback` when not given; None is refused.
bool to_flag(PyObject* value, const char* param, bool fallback, bool& out);
// optional id list: any sequence but a str whose items are edge ids, or absent.
bool to_opt_id_list(PyObject* value, const char* param, std::optional<std::vector<std::int64_t>>& out);

// The list of texts of a sequence of str (not a str itself), without an
// argument name in its errors: `sys.argv` for the console entry.
bool to_text_list(PyObject* value, std::vector<std::string>& out);

}  // namespace quorvane::py
