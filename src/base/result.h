#pragma once
// The one shape of a call that can fail: its value, or the Error that says
// why not and what the caller does next. Result<> is success or an Error.
//
//   Result<std::unique_ptr<ScreenStream>> opened = screens.open(display, config, observer, queue);
//   if (!opened) return opened.error();
//   std::unique_ptr<ScreenStream> stream = std::move(opened).value();
//
// Its surface is std::expected's, so that C++23 can take its place word for
// word. value() of an error and error() of a value end the process: both are
// faults of the caller, never of the platform.

#include <concepts>
#include <cstdlib>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/error.h"

namespace sky {

template <typename T = void>
class [[nodiscard]] Result {
 public:
  using value_type = T;

  template <typename U = T>
  requires std::constructible_from<T, U&&> &&(!std::same_as<std::remove_cvref_t<U>, Result>)&&(
      !std::same_as<std::remove_cvref_t<U>, Error>)Result(U&& value)
      : state_(std::in_place_index<0>, std::forward<U>(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool has_value() const { return state_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & { return checkedValue(*this); }
  const T& value() const& { return checkedValue(*this); }
  T&& value() && { return std::move(checkedValue(*this)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const {
    if (has_value()) std::abort();
    return std::get<1>(state_);
  }

  bool operator==(const Result&) const = default;

 private:
  template <typename Self>
  static auto& checkedValue(Self& self) {
    if (!self.has_value()) std::abort();
    return std::get<0>(self.state_);
  }

  std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  using value_type = void;

  Result() = default;
  Result(Error error) : error_(std::move(error)) {}

  bool has_value() const { return !error_; }
  explicit operator bool() const { return has_value(); }

  const Error& error() const {
    if (!error_) std::abort();
    return *error_;
  }

  bool operator==(const Result&) const = default;

 private:
  std::optional<Error> error_;
};

}  // namespace sky
