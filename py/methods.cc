// The method table of Quorvane: the static constructor in_memory and the
// seventeen instance methods, one per memory operation. Each method binds
// and converts its arguments into owned values, releases the interpreter
// lock for the whole operation, takes it back and returns the operation's
// text as a str. Memory failures are texts ("❌ ..."), never exceptions.
#include "py/python.h"

#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/memory/engine.h"
#include "py/arg_binding.h"
#include "py/method_docs.h"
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

// Binds the call's arguments and checks the receiver: the first two steps
// of every method with parameters.
template <std::size_t N>
bool bind(const char* function, const Param (&params)[N], PyObject* self, PyObject* args, PyObject* kwargs,
          PyObject* (&values)[N]) {
  return bind_arguments(function, params, args, kwargs, values) && check_receiver(self);
}

using memory::MemoryEngine;

// ---- the methods ----

PyObject* record_decision(PyObject* self, PyObject* args, PyObject* kwargs) {
  static constexpr Param kParams[] = {{"decision", true},           {"outcome", true}, {"relation", true},
                                      {"task_tag", true},           {"confidence_source", false},
                                      {"context", false},           {"influenced_by", false}};
  PyObject* v[7];
  if (!bind("Quorvane.record_decision()", kParams, self, args, kwargs, v)) return nullptr;
  Text decision, outcome, relation, task_tag;
  std::optional<Text> confidence_source, context;
  std::optional<std::vector<std::int64_t>> influenced_by;
  if (!to_text(v[0], "decision", decision) || !to_text(v[1], "outcome", outcome) ||
      !to_text(v[2], "relation", relation) || !to_text(v[3], "task_tag", task_tag) ||
      !to_opt_text(v[4], "confidence_source", confidence_source) || !to_opt_text(v[5], "context", context) ||
      !to_opt_id_list(v[6], "influenced_by", influenced_by)) {
    return nullptr;
  }
  MemoryEngine& engine = engine_of(self);
  return run_released(self, [&] {
    return engine.record_decision(decision.view(), outcome.view(), relation.view(), task_tag.view(),
                                  view(confidence_source), view(context), influenced_by);
  });
}

PyObject* remember(PyObject* self, PyObject* args, PyObject* kwargs) {
  static constexpr Param kParams[] = {{"messages", true}, {"date", false}};
  PyObject* v[2];
  if (!bind("Quorvane.remember()", kParams, self, args, kwargs, v)) return nullptr;
  Text messages;
  std::optional<Text> date;
  if (!to_text(v[0], "messages", messages) || !to_opt_text(v[1], "date", date)) return nullptr;
  MemoryEngine& engine = engine_of(self);
  return run_released(self, [&] { return engine.remember(messages.view(), view(date)); });
}

PyObject* search_causal(PyObject* self, PyObject* args, PyObject* kwargs) {
  static constexpr Param kParams[] = {{"task_tag", false},     {"query", false},      {"limit", false},
                                      {"detail_level", false}, {"max_tokens", false}, {"explain", false}};
  PyObject* v[6];
  if (!bind("Quorvane.search_causal()", kParams, self, args, kwargs, v)) return nullptr;
  std::optional<Text> task_tag, query, detail_level;
  std::optional<std::uint64_t> limit, max_tokens;
  std::optional<bool> explain;
  if (!to_opt_text(v[0], "task_tag", task_tag) || !to_opt_text(v[1], "query", query) ||
      !to_opt_count(v[2], "limit", limit) || !to_opt_text(v[3], "detail_level", detail_level) ||
      !to_opt_count(v[4], "max_tokens", max_tokens) || !to_opt_flag(v[5], "explain", explain)) {
    return nullptr;
  }
  MemoryEngine& engine = engine_of(self);
  return run_released(self, [&] {
    return engine.search_causal(view(task_tag), view(query), limit, view(detail_level), max_tokens, explain);
  });
}

PyObject* record_fact(PyObject* self, PyObject* args, PyObject* kwargs) {
  static constexpr Param kParams[] = {
      {"key", true}, {"value", true}, {"scope", false}, {"confidence", false}, {"replace_same_key", false}};
  PyObject* v[5];
  if (!bind("Quorvane.record_fact()", kParams, self, args, kwargs, v)) return nullptr;
  Text key, value;
  std::optional<Text> scope;
  std::optional<double> confidence;
  std::optional<bool> replace_same_key;
  if (!to_text(v[0], "key", key) || !to_text(v[1], "value", value) || !to_opt_text(v[2], "scope", scope) ||
      !to_opt_number(v[3], "confidence", confidence) ||
      !to_opt_flag(v[4], "replace_same_key", replace_same_key)) {
    return nullptr;
  }
  MemoryEngine& engine = engine_of(self);
  return run_released(
      self, [&] { return engine.record_fact(key.view(), value.view(), view(scope), confidence, replace_same_key); });
}

PyObject* search_facts(PyObject* self, PyObject* args, PyObject* kwargs) {
  static constexpr Param kParams[] = {{"query", false}, {"scope", false}, {"limit", false}};
  PyObject* v[3];
  if (!bind("Quorvane.search_facts()", kParams, self, args, kwargs, v)) return nullptr;
  std::optional<Text> query, scope;
  std::optional<std::uint64_t> limit;
  if (!to_opt_text(v[0], "query", query) || !to_opt_text(v[1], "scope", scope) ||
      !to_opt_count(v[2], "limit", limit)) {
    return nullptr;
  }
  MemoryEngine& engine = engine_of(self);
  return run_released(self, [&] { return engine.search_facts(view(query), view(scope), limit); });
}

PyObject* search_memory(PyObject* self, PyObject* args, PyObject* kwargs) {
  static constexpr Param kParams[] = {{"query", true},         {"task_tag", false},   {"scope", false},
                                      {"limit", false},        {"detail_level", false}, {"max_tokens", false},
                                      {"explain", false}};
  PyObject* v[7];
  if (!bind("Quorvane.search_memory()", kParams, self, args, kwargs, v)) return nullptr;
  Text query;
  std::optional<Text> task_tag, scope, detail_level;
  std::optional<std::uint64_t> limit, max_tokens;
  std::optional<bool> explain;
  if (!to_text(v[0], "query", query) || !to_opt_text(v[1], "task_tag", task_tag) ||
      !to_opt_text(v[2], "scope", scope) || !to_opt_count(v[3], "limit", limit) ||
      !to_opt_text(v[4], "detail_level", detail_level) || !to_opt_count(v[5], "max_tokens", max_tokens) ||
      !to_opt_flag(v[6], "explain", explain)) {
    return nullptr;
  }
  MemoryEngine& engine = engine_of(self);
  return run_released(self, [&] {
    return engine.search_memory(query.view(), view(task_tag), view(scope), limit, view(detail_level), max_tokens,
                                explain);
  });
}

PyObject* trace_cause(PyObject* self, PyObject* args, PyObject* kwargs) {
  static constexpr Param kParams[] = {{"outcome_description", true}};
  PyObject* v[1];
  if (!bind("Quorvane.trace_cause()", kParams, self, args, kwargs, v)) return nullptr;
  Text outcome;
  if (!to_text(v[0], "outcome_description", outcome)) return nullptr;
  MemoryEngine& engine = engine_of(self);
  return run_released(self, [&] { return engine.trace_cause(outcome.view()); });
}

PyObject* trace_cause_chain(PyObject* self, PyObject* args, PyObject* kwargs) {
  static constexpr Param kParams[] = {
      {"outcome_description", true}, {"max_depth", false}, {"min_confidence", false}, {"limit", false}};
  PyObject* v[4];
  if (!bind("Quorvane.trace_cause_chain()", kParams, self, args, kwargs, v)) return nullptr;
  Text outcome;
  std::optional<std::uint64_t> max_depth, limit;
  std::optional<double> min_confidence;
  if (!to_text(v[0], "outcome_description", outcome) || !to_opt_count(v[1], "max_depth", max_depth) ||
      !to_opt_number(v[2], "min_confidence", min_confidence) || !to_opt_count(v[3], "limit", limit)) {
    return nullptr;
  }
  const MemoryEngine& engine = engine_of(self);
  return run_released(self, [&] {
    return MemoryEngine::trace_cause_chain(engine.store(), outcome.view(), max_depth, min_confidence, limit);
  });
}

PyObject* invalidate_decision(PyObject* self, PyObject* args, PyObject* kwargs) {
  static constexpr Param kParams[] = {{"edge_id", true}, {"reason", false}};
  PyObject* v[2];
  if (!bind("Quorvane.invalidate_decision()", kParams, self, args, kwargs, v)) return nullptr;
  std::int64_t edge_id = 0;
  std::optional<Text> reason;
  if (!to_edge_id(v[0], "edge_id", edge_id) || !to_opt_text(v[1], "reason", reason)) return nullptr;
  MemoryEngine& engine = engine_of(self);
  return run_released(self, [&] { return engine.invalidate_decision(edge_id, view(reason)); });
}

PyObject* resolve_updates(PyObject* self, PyObject* args, PyObject* kwargs) {
  static constexpr Param kParams[] = {{"limit", false}, {"apply", false}};
  PyObject* v[2];
  if (!bind("Quorvane.resolve_updates()", kParams, self, args, kwargs, v)) return nullptr;
  std::optional<std::uint64_t> limit;
  bool apply = false;
  if (!to_opt_count(v[0], "limit", limit) || !to_flag(v[1], "apply", false, apply)) return nullptr;
  MemoryEngine& engine = engine_of(self);
  return run_released(self, [&] { return engine.resolve_updates(limit, apply); });
}

PyObject* search_patterns(PyObject* self, PyObject* args, PyObject* kwargs) {
  static constexpr Param kParams[] = {{"query", false}, {"task_tag", false}, {"limit", false}};
  PyObject* v[3];
  if (!bind("Quorvane.search_patterns()", kParams, self, args, kwargs, v)) return nullptr;
  std::optional<Text> query, task_tag;
  std::optional<std::uint64_t> limit;
  if (!to_opt_text(v[0], "query", query) || !to_opt_text(v[1], "task_tag", task_tag) ||
      !to_opt_count(v[2], "limit", limit)) {
    return nullptr;
  }
  const MemoryEngine& engine = engine_of(self);
  return run_released(
      self, [&] { return MemoryEngine::search_patterns(engine.store(), view(query), view(task_tag), limit); });
}

PyObject* invalidate_pattern(PyObject* self, PyObject* args, PyObject* kwargs) {
  static constexpr Param kParams[] = {{"edge_id", true}, {"reason", false}};
  PyObject* v[2];
  if (!bind("Quorvane.invalidate_pattern()", kParams, self, args, kwargs, v)) return nullptr;
  std::int64_t edge_id = 0;
  std::optional<Text> reason;
  if (!to_edge_id(v[0], "edge_id", edge_id) || !to_opt_text(v[1], "reason", reason)) return nullptr;
  MemoryEngine& engine = engine_of(self);
  return run_released(self, [&] { return engine.invalidate_pattern(edge_id, view(reason)); });
}

PyObject* causal_directory(PyObject* self, PyObject* args, PyObject* kwargs) {
  static constexpr Param kParams[] = {{"limit", false}};
  PyObject* v[1];
  if (!bind("Quorvane.causal_directory()", kParams, self, args, kwargs, v)) return nullptr;
  std::optional<std::uint64_t> limit;
  if (!to_opt_count(v[0], "limit", limit)) return nullptr;
  const MemoryEngine& engine = engine_of(self);
  return run_released(self, [&] { return MemoryEngine::causal_directory(engine.store(), limit); });
}

PyObject* intervention_query(PyObject* self, PyObject* args, PyObject* kwargs) {
  static constexpr Param kParams[] = {
      {"action", true}, {"task_tag", false}, {"max_depth", false}, {"limit", false}};
  PyObject* v[4];
  if (!bind("Quorvane.intervention_query()", kParams, self, args, kwargs, v)) return nullptr;
  Text action;
  std::optional<Text> task_tag;
  std::optional<std::uint64_t> max_depth, limit;
  if (!to_text(v[0], "action", action) || !to_opt_text(v[1], "task_tag", task_tag) ||
      !to_opt_count(v[2], "max_depth", max_depth) || !to_opt_count(v[3], "limit", limit)) {
    return nullptr;
  }
  MemoryEngine& engine = engine_of(self);
  return run_released(self,
                      [&] { return engine.intervention_query(action.view(), view(task_tag), max_depth, limit); });
}

PyObject* counterfactual_query(PyObject* self, PyObject* args, PyObject* kwargs) {
  static constexpr Param kParams[] = {
      {"decision", true}, {"alternative", true}, {"task_tag", false}, {"limit", false}};
  PyObject* v[4];
  if (!bind("Quorvane.counterfactual_query()", kParams, self, args, kwargs, v)) return nullptr;
  Text decision, alternative;
  std::optional<Text> task_tag;
  std::optional<std::uint64_t> limit;
  if (!to_text(v[0], "decision", decision) || !to_text(v[1], "alternative", alternative) ||
      !to_opt_text(v[2], "task_tag", task_tag) || !to_opt_count(v[3], "limit", limit)) {
    return nullptr;
  }
  MemoryEngine& engine = engine_of(self);
  // The operation takes a plain count: 5 when the caller gave none.
  return run_released(self, [&] {
    return engine.counterfactual_query(decision.view(), alternative.view(), view(task_tag), limit.value_or(5));
  });
}

PyObject* prediction_report(PyObject* self, PyObject*) {
  if (!check_receiver(self)) return nullptr;
  MemoryEngine& engine = engine_of(self);
  return run_released(self, [&] { return engine.prediction_report(); });
}

PyObject* reconstruct_lesson(PyObject* self, PyObject* args, PyObject* kwargs) {
  static constexpr Param kParams[] = {{"query", true}, {"max_edges", false}, {"calibrate", false}};
  PyObject* v[3];
  if (!bind("Quorvane.reconstruct_lesson()", kParams, self, args, kwargs, v)) return nullptr;
  Text query;
  std::optional<std::uint64_t> max_edges, calibrate;
  if (!to_text(v[0], "query", query) || !to_opt_count(v[1], "max_edges", max_edges) ||
      !to_opt_count(v[2], "calibrate", calibrate)) {
    return nullptr;
  }
  MemoryEngine& engine = engine_of(self);
  return run_released(self, [&] { return engine.reconstruct_lesson(query.view(), max_edges, calibrate); });
}

template <class F>
PyCFunction as_cfunction(F* f) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

constexpr int kArgs = METH_VARARGS | METH_KEYWORDS;

PyMethodDef kMethods[] = {
    {"in_memory", as_cfunction(quorvane_in_memory), METH_STATIC | METH_NOARGS, kDoc_in_memory},
    {"record_decision", as_cfunction(record_decision), kArgs, kDoc_record_decision},
    {"remember", as_cfunction(remember), kArgs, kDoc_remember},
    {"search_causal", as_cfunction(search_causal), kArgs, kDoc_search_causal},
    {"record_fact", as_cfunction(record_fact), kArgs, kDoc_record_fact},
    {"search_facts", as_cfunction(search_facts), kArgs, kDoc_search_facts},
    {"search_memory", as_cfunction(search_memory), kArgs, kDoc_search_memory},
    {"trace_cause", as_cfunction(trace_cause), kArgs, kDoc_trace_cause},
    {"trace_cause_chain", as_cfunction(trace_cause_chain), kArgs, kDoc_trace_cause_chain},
    {"invalidate_decision", as_cfunction(invalidate_decision), kArgs, kDoc_invalidate_decision},
    {"resolve_updates", as_cfunction(resolve_updates), kArgs, kDoc_resolve_updates},
    {"search_patterns", as_cfunction(search_patterns), kArgs, kDoc_search_patterns},
    {"invalidate_pattern", as_cfunction(invalidate_pattern), kArgs, kDoc_invalidate_pattern},
    {"causal_directory", as_cfunction(causal_directory), kArgs, kDoc_causal_directory},
    {"intervention_query", as_cfunction(intervention_query), kArgs, kDoc_intervention_query},
    {"counterfactual_query", as_cfunction(counterfactual_query), kArgs, kDoc_counterfactual_query},
    {"prediction_report", as_cfunction(prediction_report), METH_NOARGS, kDoc_prediction_report},
    {"reconstruct_lesson", as_cfunction(reconstruct_lesson), kArgs, kDoc_reconstruct_lesson},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyMethodDef* quorvane_methods() { return kMethods; }

}  // namespace quorvane::py
