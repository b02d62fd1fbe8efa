#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <utility>

#include "domain/json.hpp"

namespace korvala::json {

// The members of one object being built, found by key without scanning them
// all (the object's own find does): for readers of hostile text, where one
// object may hold hundreds of thousands of keys.
class KeyIndex {
public:
    // The member `name` of `object` and whether it was there already; when
    // missing it is added at the end, null, and `name` is moved from.
    std::pair<Json*, bool> member(Json::object_t& object, std::string& name);

private:
    static constexpr std::size_t kScanLimit = 16;  // small objects are scanned
    std::unordered_map<std::string, std::size_t> index_;
};

}  // namespace korvala::json
