/*
 * Implements the binder and the converters of the header. bind_arguments fills `out` in three
 * passes (positionals from the tuple, then keywords from the dict, then a check of the required
 * slots) and stops at the first error. Each named converter wraps its work in `named`, which
 * relabels a TypeError it raises through name_argument. The optional converters return early for
 * an absent value, before any conversion or relabelling. The two list converters share
 * check_sequence and for_each_item, and write their result only after every item has converted.
 */
#include "py/arg_binding.h"

#include <fmt/format.h>

namespace quorvane::py {
namespace {

// Joins quoted names the way Python's own messages do: one gives "'a'", two give "'a' and 'b'",
// three give "'a', 'b', and 'c'".
std::string quoted_list(const std::vector<const char*>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += names.size() == 2 ? " and " : (i + 1 == names.size() ? ", and " : ", ");
    out += fmt::format("'{}'", names[i]);
  }
  return out;
}

// Re-raises a pending TypeError as "argument '{param}': {message}" with the
// same cause; leaves any other pending exception as it is.
void name_argument(const char* param) {
  if (!PyErr_ExceptionMatches(PyExc_TypeError)) return;
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  // Normalising makes `value` an exception instance, which PyException_GetCause needs.
  PyErr_NormalizeException(&type, &value, &traceback);
  // These owners release the fetched references on every return path; from here the original error
  // is no longer pending.
  PyRef type_ref(type), value_ref(value), traceback_ref(traceback);
  std::string message;
  if (value) {
    PyRef text(PyObject_Str(value));
    if (text) message = utf8_text(text.get());
    // A failing str() only leaves the message empty; its error is dropped so it does not replace
    // the TypeError.
    PyErr_Clear();
  }
  const std::string text = fmt::format("argument '{}': {}", param, message);
  PyRef text_obj(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
  if (!text_obj) return;
  PyRef replacement(PyObject_CallFunctionObjArgs(PyExc_TypeError, text_obj.get(), nullptr));
  if (!replacement) return;  // the call's own error stays set
  if (value) {
    // GetCause returns a new reference and SetCause steals it, so the cause needs no release here.
    if (PyObject* cause = PyException_GetCause(value)) PyException_SetCause(replacement.get(), cause);  // steals
  }
  PyErr_SetObject(PyExc_TypeError, replacement.get());
}

// Runs `convert` and names the argument in its TypeError.
template <class F>
bool named(const char* param, F&& convert) {
  if (convert()) return true;
  name_argument(param);
  return false;
}

// nullptr means the binder found no value; None counts as not given too.
bool absent(PyObject* value) { return value == nullptr || value == Py_None; }

// PyNumber_Index takes int and any object with __index__, and refuses float with a TypeError.
bool index_value(PyObject* value, PyRef& out) {
  out = PyRef(PyNumber_Index(value));
  return static_cast<bool>(out);
}

bool edge_id(PyObject* value, std::int64_t& out) {
  PyRef index;
  if (!index_value(value, index)) return false;
  const long long id = PyLong_AsLongLong(index.get());
  // -1 is a valid id, so only a pending error (OverflowError outside the 64-bit range) marks
  // failure.
  if (id == -1 && PyErr_Occurred()) return false;
  out = id;
  return true;
}

// numpy's boolean scalar type ("numpy.bool_", "numpy.bool").
bool is_numpy_bool(PyObject* value) {
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(value));
  PyRef module(PyObject_GetAttrString(type, "__module__"));
  PyRef name(PyObject_GetAttrString(type, "__name__"));
  // A missing attribute just means "not numpy's bool", so its error is cleared.
  PyErr_Clear();
  if (!module || !name) return false;
  const std::string m = utf8_text(module.get()), n = utf8_text(name.get());
  return m == "numpy" && (n == "bool_" || n == "bool");
}

bool flag_value(PyObject* value, bool& out) {
  // bool cannot be subclassed, so comparing with Py_True is enough; int 0 and 1 are refused
  // further down.
  if (PyBool_Check(value)) {
    out = value == Py_True;
    return true;
  }
  if (is_numpy_bool(value)) {
    PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(value));
    if (!PyObject_HasAttrString(type, "__bool__")) {
      set_error(PyExc_TypeError,
                fmt::format("object of type '{}' does not define a '__bool__' conversion", type_name(value)));
      return false;
    }
    // PyObject_IsTrue returns -1 with an error set, 0 or 1 otherwise.
    const int truth = PyObject_IsTrue(value);
    if (truth < 0) return false;
    out = truth == 1;
    return true;
  }
  set_cannot_convert(value, "bool");
  return false;
}

// The common checks of a list argument: refuses a str and non-sequences.
bool check_sequence(PyObject* value) {
  // A str passes PySequence_Check, so it is refused first rather than read as a list of
  // characters.
  if (PyUnicode_Check(value)) {
    set_error(PyExc_TypeError, "a str cannot be extracted as a list");
    return false;
  }
  if (!PySequence_Check(value)) {
    set_cannot_convert(value, "Sequence");
    return false;
  }
  return true;
}

// Calls `reserve(length)`, then `item(obj)` for every item of the sequence `value`.
template <class R, class F>
bool for_each_item(PyObject* value, R&& reserve, F&& item) {
  // The length only sizes the reservation; the items come from the iterator.
  const Py_ssize_t size = PySequence_Size(value);
  if (size < 0) return false;
  reserve(static_cast<std::size_t>(size));
  PyRef iter(PyObject_GetIter(value));
  if (!iter) return false;
  while (PyRef element{PyIter_Next(iter.get())}) {
    if (!item(element.get())) return false;
  }
  // PyIter_Next returns null both at the end and on error, so a pending error tells them apart.
  return !PyErr_Occurred();
}

}  // namespace

bool bind_arguments(std::string_view function, std::span<const Param> params, PyObject* args, PyObject* kwargs,
                    std::span<PyObject*> out) {
  const std::size_t total = params.size();
  // Counts the leading run of required parameters, relying on required ones coming first.
  std::size_t required = 0;
  while (required < total && params[required].required) ++required;
  // `out` must have at least params.size() slots; nullptr marks "not given" for the converters.
  for (auto& slot : out) slot = nullptr;

  const Py_ssize_t given_signed = args ? PyTuple_Size(args) : 0;
  if (given_signed < 0) return false;
  const auto given = static_cast<std::size_t>(given_signed);
  // With 3 parameters of which 1 is required and 4 given: "f takes from 1 to 3 positional
  // arguments but 4 were given".
  if (given > total) {
    const char* verb = given == 1 ? "was" : "were";
    if (required == total) {
      set_error(PyExc_TypeError, fmt::format("{} takes {} positional arguments but {} {} given", function, total,
                                             given, verb));
    } else {
      set_error(PyExc_TypeError, fmt::format("{} takes from {} to {} positional arguments but {} {} given",
                                             function, required, total, given, verb));
    }
    return false;
  }
  // PyTuple_GetItem returns borrowed references, which stay valid while the caller holds `args`.
  for (std::size_t i = 0; i < given; ++i) out[i] = PyTuple_GetItem(args, static_cast<Py_ssize_t>(i));

  if (kwargs) {
    Py_ssize_t pos = 0;
    PyObject *key = nullptr, *value = nullptr;
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
      std::size_t j = 0;
      if (PyUnicode_Check(key)) {
        while (j < total && PyUnicode_CompareWithASCIIString(key, params[j].name) != 0) ++j;
      } else {
        j = total;
      }
      if (j == total) {
        set_error(PyExc_TypeError, fmt::format("{} got an unexpected keyword argument '{}'", function,
                                               PyUnicode_Check(key) ? utf8_text(key) : type_name(key)));
        return false;
      }
      // The slot is already taken, by a positional argument since dict keys are unique.
      if (out[j] != nullptr) {
        set_error(PyExc_TypeError,
                  fmt::format("{} got multiple values for argument '{}'", function, params[j].name));
        return false;
      }
      out[j] = value;
    }
  }

  std::vector<const char*> missing;
  // Only the leading required slots are checked; an optional one left empty stays nullptr.
  for (std::size_t i = 0; i < required; ++i) {
    if (out[i] == nullptr) missing.push_back(params[i].name);
  }
  // With 'a' and 'b' both absent: "f missing 2 required positional arguments: 'a' and 'b'".
  if (!missing.empty()) {
    set_error(PyExc_TypeError, fmt::format("{} missing {} required positional {}: {}", function, missing.size(),
                                           missing.size() == 1 ? "argument" : "arguments", quoted_list(missing)));
    return false;
  }
  return true;
}

bool to_text(PyObject* value, const char* param, Text& out) {
  return named(param, [&] {
    if (!PyUnicode_Check(value)) {
      set_cannot_convert(value, "str");
      return false;
    }
    // Lone surrogates raise the interpreter's UnicodeEncodeError here.
    PyRef bytes(PyUnicode_AsUTF8String(value));
    if (!bytes) return false;
    char* data = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_AsStringAndSize(bytes.get(), &data, &size) < 0) return false;
    // The view points into the bytes object's buffer; moving the owner keeps the same object, so
    // the view stays valid.
    out.view_ = std::string_view(data, static_cast<std::size_t>(size));
    out.bytes_ = std::move(bytes);
    return true;
  });
}

bool to_opt_count(PyObject* value, const char* param, std::optional<std::uint64_t>& out) {
  if (absent(value)) {
    out.reset();
    return true;
  }
  return named(param, [&] {
    PyRef index;
    if (!index_value(value, index)) return false;
    const unsigned long long count = PyLong_AsUnsignedLongLong(index.get());
    // The all-ones value is a valid count, so only a pending error means failure; a negative int
    // raises OverflowError, left unrenamed.
    if (count == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
    out = count;
    return true;
  });
}

bool to_edge_id(PyObject* value, const char* param, std::int64_t& out) {
  return named(param, [&] { return edge_id(value, out); });
}

bool to_opt_number(PyObject* value, const char* param, std::optional<double>& out) {
  if (absent(value)) {
    out.reset();
    return true;
  }
  return named(param, [&] {
    const double number = PyFloat_AsDouble(value);
    // -1.0 is a valid number, so only a pending error means failure.
    if (number == -1.0 && PyErr_Occurred()) return false;
    out = number;
    return true;
  });
}

bool to_opt_flag(PyObject* value, const char* param, std::optional<bool>& out) {
  if (absent(value)) {
    out.reset();
    return true;
  }
  return named(param, [&] {
    bool flag = false;
    if (!flag_value(value, flag)) return false;
    out = flag;
    return true;
  });
}

bool to_flag(PyObject* value, const char* param, bool fallback, bool& out) {
  // Only a missing value takes the fallback; None reaches flag_value and is refused.
  if (value == nullptr) {
    out = fallback;
    return true;
  }
  return named(param, [&] { return flag_value(value, out); });
}

bool to_opt_id_list(PyObject* value, const char* param, std::optional<std::vector<std::int64_t>>& out) {
  if (absent(value)) {
    out.reset();
    return true;
  }
  return named(param, [&] {
    if (!check_sequence(value)) return false;
    std::vector<std::int64_t> ids;
    // A TypeError from an item is relabelled with the list's parameter name by `named`.
    const bool ok = for_each_item(value, [&](std::size_t n) { ids.reserve(n); }, [&](PyObject* item) {
      std::int64_t id = 0;
      if (!edge_id(item, id)) return false;
      ids.push_back(id);
      return true;
    });
    if (!ok) return false;
    // `out` changes only after every item converted, so a failure leaves it untouched.
    out = std::move(ids);
    return true;
  });
}

// Errors here carry no argument name, since no `named` wrapper is used.
bool to_text_list(PyObject* value, std::vector<std::string>& out) {
  if (!check_sequence(value)) return false;
  std::vector<std::string> texts;
  const bool ok = for_each_item(value, [&](std::size_t n) { texts.reserve(n); }, [&](PyObject* item) {
    if (!PyUnicode_Check(item)) {
      set_cannot_convert(item, "str");
      return false;
    }
    PyRef bytes(PyUnicode_AsUTF8String(item));
    if (!bytes) return false;
    char* data = nullptr;
    Py_ssize_t n = 0;
    if (PyBytes_AsStringAndSize(bytes.get(), &data, &n) < 0) return false;
    // The text is copied, so each item's bytes object can be released right after.
    texts.emplace_back(data, static_cast<std::size_t>(n));
    return true;
  });
  if (!ok) return false;
  out = std::move(texts);
  return true;
}

}  // namespace quorvane::py
