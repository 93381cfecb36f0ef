// result.h: Result<T> and Status, how platform wrappers hand back a value or a failure
// without throwing. The failure carries the library's own text and its context.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace lumetra {

struct Failure {
  int code = 0;         // errno, curl or MariaDB code; 0 when the library gives none
  std::string message;  // what failed and where, e.g. "open /x/y: Permission denied"
};

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::move(value)) {}            // NOLINT: implicit by design
  Result(Failure failure) : state_(std::move(failure)) {}  // NOLINT

  bool ok() const { return std::holds_alternative<T>(state_); }
  T& value() & { return std::get<T>(state_); }
  const T& value() const& { return std::get<T>(state_); }
  T&& value() && { return std::get<T>(std::move(state_)); }
  const Failure& failure() const { return std::get<Failure>(state_); }

 private:
  std::variant<T, Failure> state_;
};

class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Failure failure) : failed_(true), failure_(std::move(failure)) {}  // NOLINT

  bool ok() const { return !failed_; }
  const Failure& failure() const { return failure_; }

 private:
  bool failed_ = false;
  Failure failure_;
};

}  // namespace lumetra
