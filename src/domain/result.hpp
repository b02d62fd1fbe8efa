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

using Status = tl::expected<void, Error>;

inline tl::unexpected<Error> fail(std::string message) {
    return tl::unexpected<Error>(Error{std::move(message)});
}

}  // namespace korvala
