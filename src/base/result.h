// Result<T>: a value or an Error, shaped like std::expected.
//
// Every function that can fail returns one of these instead of throwing; an
// Error carries a short machine code (lower-case words joined by "_", the
// same codes the HTTP replies use) and a human message for logs and the
// error stream. Exceptions never cross a module boundary.
#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace velumora {

struct Error {
  std::string code;     // "io", "disk_full", "bad_request", ...
  std::string message;  // free text; never shown to the web application
  // The errno value of the system call that failed, where one did (the
  // file helpers set it); 0 otherwise. Tells a missing file (ENOENT) from
  // one that could not be read.
  int os_error = 0;
};

// Marks the failure side when constructing a Result, as in
// `return fail("io", "cannot open");`.
inline Error fail(std::string code, std::string message = {}) {
  return Error{std::move(code), std::move(message)};
}

// E is the failure type: Error by default; the desktop routes use their
// reply-shaped error records instead.
template <typename T, typename E = Error>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit like expected
  Result(E error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(state_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(state_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(state_));
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const E& error() const {
    assert(!ok());
    return std::get<1>(state_);
  }

 private:
  std::variant<T, E> state_;
};

template <typename E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  Result(E error) : error_(std::move(error)) {}  // NOLINT

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const E& error() const {
    assert(!ok());
    return *error_;
  }

 private:
  // Held only on failure, so E needs no default value.
  std::optional<E> error_;
};

}  // namespace velumora
