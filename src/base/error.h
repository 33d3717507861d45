#pragma once

#include <expected>
#include <memory>
#include <string>
#include <utility>

namespace velmora {

// An error as a value: the text that reaches the extension or the log, and
// optionally the error it wraps (the wrapped text is already part of message()).
class [[nodiscard]] Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}

  // "<context>: <cause>", keeping the cause reachable.
  static Error wrap(const std::string& context, Error cause) {
    Error e(context + ": " + cause.message());
    e.cause_ = std::make_shared<const Error>(std::move(cause));
    return e;
  }

  const std::string& message() const { return message_; }
  const Error* cause() const { return cause_.get(); }

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
};

// std::expected that the compiler refuses to let a caller drop: [[nodiscard]]
// on Error does not reach an expected that holds one. A result ignored on
// purpose is cast to void where it is dropped, with the reason beside it.
template <typename T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  Result() = default;
  Result(std::expected<T, Error> other) : std::expected<T, Error>(std::move(other)) {}
};

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected(Error(std::move(message)));
}

}  // namespace velmora
