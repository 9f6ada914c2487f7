// The outcome of a check that can refuse: a value, or the one-line reason
// why there is none. Nothing in the updater throws; every refusal is a
// value that travels up to the one place that prints it.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace updater {

// A refusal, convertible to a Result of any type.
struct Refusal {
  std::string reason;
};

inline Refusal refuse(std::string reason) { return Refusal{std::move(reason)}; }

template <typename T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}                    // NOLINT(google-explicit-constructor)
  Result(Refusal refusal) : reason_(std::move(refusal.reason)) {}  // NOLINT(google-explicit-constructor)

  explicit operator bool() const { return value_.has_value(); }
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  // Why there is no value; empty when there is one.
  const std::string& reason() const { return reason_; }

 private:
  std::optional<T> value_;
  std::string reason_;
};

// A check that gives no value: passed, or refused with a reason.
template <>
class Result<void> {
 public:
  Result() = default;
  Result(Refusal refusal)
      : refused_(true), reason_(std::move(refusal.reason)) {}  // NOLINT(google-explicit-constructor)

  explicit operator bool() const { return !refused_; }
  const std::string& reason() const { return reason_; }

 private:
  bool refused_ = false;
  std::string reason_;
};

}  // namespace updater
