#pragma once

#include <string>
#include <tl/expected.hpp>

namespace korvala {

// The error side carries the finished text for the user (or the log).
struct Error {
    std::string message;
};

template <class T>
using Result = tl::expected<T, Error>;

// Success without a value: Result<void>. (No alias named Status: Xlib defines that as a macro.)

inline tl::unexpected<Error> fail(std::string message) {
    return tl::unexpected<Error>(Error{std::move(message)});
}

}  // namespace korvala
