#pragma once

#include <expected>
#include <string>
#include <utility>

namespace fw {

// The error value of every fallible framework operation: a display text and nothing else.
struct Error {
    std::string message;

    Error() = default;
    explicit Error(std::string text) : message(std::move(text)) {}
    const std::string& text() const { return message; }
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string text) {
    return std::unexpected(Error(std::move(text)));
}

}  // namespace fw
