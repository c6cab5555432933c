// The method table of Quorvane: the static constructor in_memory and the
// seventeen instance methods, one per entry of the field table
// (core/memory/operation_table.h), which gives each method its name,
// signature, help text and parameters. Each method binds and converts its
// arguments into the operation's request, releases the interpreter lock for
// the whole operation, takes it back and returns the operation's text as a
// str. Memory failures are texts ("❌ ..."), never exceptions.
#include "py/python.h"

#include <exception>
#include <mutex>
#include <array>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/memory/engine.h"
#include "core/memory/operation_table.h"
#include "py/arg_binding.h"
#include "py/py_ref.h"
#include "py/quorvane_type.h"

namespace quorvane::py {
namespace {

// ---- calling an operation ----

// The exception that reports a fault inside an operation (a broken
// invariant), derived from BaseException so ordinary `except Exception`
// handlers do not swallow it. Created on first use, kept for the process.
PyObject* internal_fault_type() {
  static PyObject* type = nullptr;
  if (type == nullptr) {
    type = PyErr_NewException("quorvane.InternalFault", PyExc_BaseException, nullptr);
  }
  return type;
}

// Runs `op` with the interpreter lock released (and, for an in-memory
// object, under its serial lock) and returns its text as a str. No Python
// object is touched while the interpreter lock is released.
template <class Op>
PyObject* run_released(PyObject* self, Op&& op) {
  std::string text;
  std::optional<std::string> fault;
  std::mutex* serial = serial_lock_of(self);
  PyThreadState* thread = PyEval_SaveThread();
  try {
    std::unique_lock<std::mutex> one_at_a_time;
    if (serial) one_at_a_time = std::unique_lock<std::mutex>(*serial);
    text = op();
  } catch (const std::exception& e) {
    fault = e.what();
  } catch (...) {
    fault = "unknown internal fault";
  }
  PyEval_RestoreThread(thread);
  if (fault) {
    if (PyObject* type = internal_fault_type()) set_error(type, *fault);
    return nullptr;
  }
  // Texts quote stored rows; bytes that are not UTF-8 (written by another
  // program) show as U+FFFD instead of failing the call.
  return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

bool check_receiver(PyObject* self) {
  PyTypeObject* type = quorvane_type();
  if (type == nullptr) return false;
  if (PyObject_TypeCheck(self, type)) return true;
  set_cannot_convert(self, "Quorvane");
  return false;
}

using memory::Field;
using memory::FieldKind;
using memory::kMaxFields;
using memory::MemoryEngine;

// ---- arguments ----

// Converts the bound argument `value` (nullptr: not given) of the field `f`
// into its request member; a text is kept in `text` for the call.
template <class Request>
bool convert_field(const Field<Request>& f, PyObject* value, Request& request, Text& text) {
  const char* name = f.name.data();  // a literal: NUL-terminated
  switch (f.kind) {
    case FieldKind::kText:
      if (!to_text(value, name, text)) return false;
      memory::store_field(request, f.slot, text.view());
      return true;
    case FieldKind::kOptionalText:
      if (value == nullptr || value == Py_None) return true;
      if (!to_text(value, name, text)) return false;
      memory::store_field(request, f.slot, text.view());
      return true;
    case FieldKind::kOptionalCount: {
      std::optional<std::uint64_t> count;
      if (!to_opt_count(value, name, count)) return false;
      if (count) memory::store_field(request, f.slot, *count);
      return true;
    }
    case FieldKind::kEdgeId: {
      std::int64_t id = 0;
      if (!to_edge_id(value, name, id)) return false;
      memory::store_field(request, f.slot, id);
      return true;
    }
    case FieldKind::kOptionalNumber: {
      std::optional<double> number;
      if (!to_opt_number(value, name, number)) return false;
      if (number) memory::store_field(request, f.slot, *number);
      return true;
    }
    case FieldKind::kOptionalFlag: {
      if (f.python_default == "None") {
        std::optional<bool> flag;
        if (!to_opt_flag(value, name, flag)) return false;
        if (flag) memory::store_field(request, f.slot, *flag);
        return true;
      }
      // A flag whose signature shows its default refuses None.
      bool flag = false;
      if (!to_flag(value, name, f.python_default == "True", flag)) return false;
      memory::store_field(request, f.slot, flag);
      return true;
    }
    case FieldKind::kOptionalIdList: {
      std::optional<std::vector<std::int64_t>> ids;
      if (!to_opt_id_list(value, name, ids)) return false;
      if (ids) memory::store_field(request, f.slot, std::move(*ids));
      return true;
    }
  }
  return true;
}

// What binding needs of an operation's fields: the callable's name in
// messages ("Quorvane.trace_cause()") and the parameter list.
struct Binding {
  std::string function;
  std::array<Param, kMaxFields> params{};
};

template <class Request>
Binding binding_of(const memory::Operation<Request>& op) {
  Binding b;
  b.function = "Quorvane." + std::string(op.name) + "()";
  for (std::size_t i = 0; i < op.fields.size(); ++i) {
    b.params[i] = {op.fields[i].name.data(), memory::is_required(op.fields[i].kind)};
  }
  return b;
}

// ---- the methods ----

// The method of an operation with fields: binds the call's arguments, checks
// the receiver, converts the arguments in field order, then runs.
template <const auto& Op>
PyObject* method(PyObject* self, PyObject* args, PyObject* kwargs) {
  using Request = typename std::remove_cvref_t<decltype(Op)>::RequestType;
  static const Binding binding = binding_of(Op);
  const std::size_t n = Op.fields.size();
  PyObject* values[kMaxFields];
  if (!bind_arguments(binding.function, std::span(binding.params.data(), n), args, kwargs, std::span(values, n)) ||
      !check_receiver(self)) {
    return nullptr;
  }
  Request request;
  Text texts[kMaxFields];
  for (std::size_t i = 0; i < n; ++i) {
    if (!convert_field(Op.fields[i], values[i], request, texts[i])) return nullptr;
  }
  MemoryEngine& engine = engine_of(self);
  return run_released(self, [&] { return Op.run(engine, request); });
}

// The method of an operation without fields (METH_NOARGS).
template <const auto& Op>
PyObject* method_without_arguments(PyObject* self, PyObject*) {
  if (!check_receiver(self)) return nullptr;
  MemoryEngine& engine = engine_of(self);
  return run_released(self, [&] { return Op.run(engine, {}); });
}

// The help text: the text signature help() and inspect.signature() show,
// "\n--\n\n", then the operation's Python text.
template <class Request>
std::string docstring(const memory::Operation<Request>& op) {
  std::string doc(op.name);
  doc += "($self";
  for (const Field<Request>& f : op.fields) {
    doc += ", ";
    doc += f.name;
    if (!memory::is_required(f.kind)) {
      doc += '=';
      doc += f.python_default;
    }
  }
  doc += ")\n--\n\n";
  doc += op.python_doc;
  return doc;
}

constexpr char kDocInMemory[] =
    "in_memory()\n"
    "--\n"
    "\n"
    "An ephemeral in-memory memory (tests, scratch use).";

template <class F>
PyCFunction as_cfunction(F* f) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

constexpr int kArgs = METH_VARARGS | METH_KEYWORDS;

// Built once; the type keeps pointers to the entries and their texts for
// the life of the process.
PyMethodDef* build_methods() {
  auto* defs = new std::vector<PyMethodDef>;
  defs->push_back({"in_memory", as_cfunction(quorvane_in_memory), METH_STATIC | METH_NOARGS, kDocInMemory});
  memory::Operations::for_each([defs]<const auto& Op>() {
    const std::string* doc = new std::string(docstring(Op));
    if (Op.fields.empty()) {
      defs->push_back({Op.name.data(), as_cfunction(method_without_arguments<Op>), METH_NOARGS, doc->c_str()});
    } else {
      defs->push_back({Op.name.data(), as_cfunction(method<Op>), kArgs, doc->c_str()});
    }
  });
  defs->push_back({nullptr, nullptr, 0, nullptr});
  return defs->data();
}

}  // namespace

PyMethodDef* quorvane_methods() {
  static PyMethodDef* methods = build_methods();
  return methods;
}

}  // namespace quorvane::py
