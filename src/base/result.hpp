// The one shape in which the back end's operations report back: a value and,
// when the operation failed, an error text.
#pragma once

#include <optional>
#include <string>

namespace zemvora {

// The value and the error travel together: a failed operation may still have
// something to give (a run of adb that ends with a non-zero status returns
// what it printed), and most callers use the value either way. No error means
// success.
template <class T>
struct Result {
  T value{};
  std::optional<std::string> err;

  bool ok() const { return !err.has_value(); }
};

// An operation that gives back only how it went.
template <>
struct Result<void> {
  std::optional<std::string> err;

  bool ok() const { return !err.has_value(); }
};

}  // namespace zemvora
