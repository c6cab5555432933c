// The method table of Quorvane: the static constructor in_memory and the
// seventeen instance methods, one per entry of the field table
// (core/memory/operation_table.h), which gives each method its name,
// signature, help text and parameters. Each method binds and converts its
// arguments into the operation's request, releases the interpreter lock for
// the whole operation, takes it back and returns the operation's text as a
// str. Memory failures are texts ("❌ ..."), never exceptions.
#include "py/python.h"

#include <array>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/memory/engine.h"
#include "core/memory/operation_fields.h"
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
using memory::MemoryEngine;

// ---- arguments ----

// The texts of one call's arguments (at most N), kept until the call
// returns. Only the texts given are built.
template <std::size_t N>
class CallTexts {
 public:
  CallTexts() = default;
  CallTexts(const CallTexts&) = delete;
  CallTexts& operator=(const CallTexts&) = delete;
  ~CallTexts() {
    for (std::size_t i = 0; i < used_; ++i) slots_[i].text.~Text();
  }
  // A new empty text, kept with the others (at most one per field).
  Text& next() { return *new (&slots_[used_++].text) Text(); }

 private:
  union Slot {
    Slot() {}
    ~Slot() {}
    Text text;
  };
  Slot slots_[N];
  std::size_t used_ = 0;
};

// The fields of `Request`, known at compile time.
template <class Request>
constexpr const auto& fields_of = memory::RequestFields<Request>::value;

// Converts the bound argument `value` (nullptr: not given) of field I of
// `Request` into its request member; a text is kept in `texts` for the call.
// A flag whose signature shows a default other than None takes it when not
// given and refuses None.
template <class Request, std::size_t I, class Texts>
bool convert_field(PyObject* value, Request& request, Texts& texts) {
  static constexpr const Field<Request>& f = fields_of<Request>[I];
  const char* name = f.name.data();  // a literal: NUL-terminated
  if constexpr (f.kind == FieldKind::kText || f.kind == FieldKind::kOptionalText) {
    if constexpr (f.kind == FieldKind::kOptionalText) {
      if (value == nullptr || value == Py_None) return true;
    }
    Text& text = texts.next();
    if (!to_text(value, name, text)) return false;
    std::get<0>(f.slot)(request, text.view());
  } else if constexpr (f.kind == FieldKind::kOptionalCount) {
    std::optional<std::uint64_t> count;
    if (!to_opt_count(value, name, count)) return false;
    if (count) std::get<1>(f.slot)(request, *count);
  } else if constexpr (f.kind == FieldKind::kEdgeId) {
    std::int64_t id = 0;
    if (!to_edge_id(value, name, id)) return false;
    std::get<2>(f.slot)(request, id);
  } else if constexpr (f.kind == FieldKind::kOptionalNumber) {
    std::optional<double> number;
    if (!to_opt_number(value, name, number)) return false;
    if (number) std::get<3>(f.slot)(request, *number);
  } else if constexpr (f.kind == FieldKind::kOptionalFlag && f.python_default == "None") {
    std::optional<bool> flag;
    if (!to_opt_flag(value, name, flag)) return false;
    if (flag) std::get<4>(f.slot)(request, *flag);
  } else if constexpr (f.kind == FieldKind::kOptionalFlag) {
    bool flag = false;
    if (!to_flag(value, name, f.python_default == "True", flag)) return false;
    std::get<4>(f.slot)(request, flag);
  } else {
    static_assert(f.kind == FieldKind::kOptionalIdList);
    std::optional<std::vector<std::int64_t>> ids;
    if (!to_opt_id_list(value, name, ids)) return false;
    if (ids) std::get<5>(f.slot)(request, std::move(*ids));
  }
  return true;
}

// Converts every bound argument, in field order, stopping at the first
// that fails.
template <class Request, class Texts, std::size_t... I>
bool convert_fields(std::index_sequence<I...>, PyObject* const* values, Request& request, Texts& texts) {
  return (convert_field<Request, I>(values[I], request, texts) && ...);
}

// The parameter list binding matches the call's arguments against.
template <class Request>
constexpr auto params_of() {
  std::array<Param, std::size(fields_of<Request>)> params{};
  for (std::size_t i = 0; i < params.size(); ++i) {
    params[i] = {fields_of<Request>[i].name.data(), memory::is_required(fields_of<Request>[i].kind)};
  }
  return params;
}

// ---- the methods ----

// The method of an operation with fields: binds the call's arguments, checks
// the receiver, converts the arguments in field order, then runs.
template <const auto& Op>
PyObject* method(PyObject* self, PyObject* args, PyObject* kwargs) {
  using Request = typename std::remove_cvref_t<decltype(Op)>::RequestType;
  static constexpr auto kParams = params_of<Request>();
  static constexpr std::size_t n = kParams.size();
  // The callable's name in messages, e.g. "Quorvane.trace_cause()".
  static const std::string function = "Quorvane." + std::string(Op.name) + "()";
  PyObject* values[n];
  if (!bind_arguments(function, kParams, args, kwargs, values) || !check_receiver(self)) return nullptr;
  Request request;
  CallTexts<n> texts;
  if (!convert_fields(std::make_index_sequence<n>{}, values, request, texts)) return nullptr;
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
    using Request = typename std::remove_cvref_t<decltype(Op)>::RequestType;
    if constexpr (std::size(fields_of<Request>) == 0) {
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
