#pragma once

// Reading a command's arguments with the wire's error texts.

#include <string>

#include "domain/json_read.hpp"

namespace korvala::shell {

struct CallArgs {
    std::string command;
    json::Document document;  // the arguments object as parsed

    const json::Json& value() const { return document.value; }
};

std::string invalid_args(const std::string& key, const std::string& command, const std::string& detail);

// The member `key` of the arguments object read as T; request records refuse
// a repeated known key.
template <class T>
Result<T> arg(const CallArgs& call, const std::string& key) {
    const auto& args = call.value();
    if (!args.is_object() || !args.contains(key)) {
        return fail(invalid_args(key, call.command, "command " + call.command + " missing required key " + key));
    }
    T out{};
    if (auto err = json::Codec<T>::read(args.at(key), out, json::ReadContext{&call.document.duplicates})) {
        return fail(invalid_args(key, call.command, *err));
    }
    return out;
}

// An optional argument: a missing key or null reads as none.
template <class T>
Result<std::optional<T>> optional_arg(const CallArgs& call, const std::string& key) {
    const auto& args = call.value();
    if (!args.is_object() || !args.contains(key)) return std::optional<T>{};
    return arg<std::optional<T>>(call, key);
}

}  // namespace korvala::shell
