// Error values and Result<T>, used throughout core/ instead of exceptions.
//
// An Error carries a formatted message and the chain of causes beneath it,
// outermost first. `what()` is the message alone; `chain()` joins message and
// causes with ": " on one line, which is how the command line prints errors.
#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace quorvane {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message, int code = 0) : message_(std::move(message)), code_(code) {}

  // Wraps `cause` under a new message: the cause's message and its own causes
  // become this error's chain.
  static Error wrap(std::string message, const Error& cause) {
    Error e(std::move(message), cause.code_);
    e.causes_.reserve(cause.causes_.size() + 1);
    e.causes_.push_back(cause.message_);
    e.causes_.insert(e.causes_.end(), cause.causes_.begin(), cause.causes_.end());
    return e;
  }

  // The same error (code and causes) under a new message that already
  // quotes the old one, e.g. "Query failed: {}".
  Error rewrap(std::string message) const {
    Error e(*this);
    e.message_ = std::move(message);
    return e;
  }

  const std::string& what() const { return message_; }
  const std::vector<std::string>& causes() const { return causes_; }
  // A library-specific code (SQLite's extended result code for store errors), 0 when none.
  int code() const { return code_; }

  std::string chain() const {
    std::string out = message_;
    for (const auto& c : causes_) {
      out += ": ";
      out += c;
    }
    return out;
  }

 private:
  std::string message_;
  std::vector<std::string> causes_;
  int code_ = 0;
};

// Result<T>: either a T or an Error. Result<void> holds only the error case.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(const T& v) : v_(std::in_place_index<0>, v) {}
  Result(T&& v) : v_(std::in_place_index<0>, std::move(v)) {}
  template <class U, class = std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                              !std::is_same_v<std::decay_t<U>, T> &&
                                              !std::is_same_v<std::decay_t<U>, Error> &&
                                              !std::is_same_v<std::decay_t<U>, Result>>>
  Result(U&& v) : v_(std::in_place_index<0>, T(std::forward<U>(v))) {}
  Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { assert(ok()); return std::get<0>(v_); }
  const T& value() const& { assert(ok()); return std::get<0>(v_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const& { assert(!ok()); return std::get<1>(v_); }
  Error&& error() && { assert(!ok()); return std::get<1>(std::move(v_)); }

  T value_or(T fallback) const& { return ok() ? value() : std::move(fallback); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error e) : e_(std::move(e)) {}
  bool ok() const { return !e_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Error& error() const& { assert(!ok()); return *e_; }
  Error&& error() && { assert(!ok()); return std::move(*e_); }

 private:
  std::optional<Error> e_;
};

using Status = Result<void>;

inline Status ok_status() { return {}; }

}  // namespace quorvane

// Propagation helpers in the style of absl's RETURN_IF_ERROR / ASSIGN_OR_RETURN.
#define QV_CONCAT_INNER(a, b) a##b
#define QV_CONCAT(a, b) QV_CONCAT_INNER(a, b)

// Evaluates a Status/Result expression and returns its error from the caller.
#define QV_TRY(expr)                                    \
  do {                                                  \
    auto&& qv_try_result_ = (expr);                     \
    if (!qv_try_result_.ok())                           \
      return std::move(qv_try_result_).error();         \
  } while (0)

// `QV_ASSIGN(auto x, expr);` declares x from a successful Result, or returns its error.
#define QV_ASSIGN(lhs, expr) QV_ASSIGN_IMPL(QV_CONCAT(qv_assign_, __LINE__), lhs, expr)
#define QV_ASSIGN_IMPL(tmp, lhs, expr)      \
  auto tmp = (expr);                        \
  if (!tmp.ok()) return std::move(tmp).error(); \
  lhs = std::move(tmp).value()
