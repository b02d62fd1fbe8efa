#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "domain/json.hpp"

namespace korvala::json {

// The members of one object, found by key without scanning them all (the
// object's own find does): for readers of hostile text, where one object may
// hold hundreds of thousands of keys. The index is ordered, not hashed: keys
// chosen to share one hash cost no more than any others.
class KeyIndex {
public:
    // The member `name` of `object` and whether it was there already; when
    // missing it is added at the end, null, and `name` is moved from. Members
    // added to the object by other means are indexed on the next call; one
    // index serves one object.
    std::pair<Json*, bool> member(Json::object_t& object, std::string& name);

private:
    // Positions of members, ordered by their keys.
    struct ByKey {
        using is_transparent = void;
        const Json::object_t* object = nullptr;
        const std::string& key(std::size_t i) const { return (object->begin() + static_cast<std::ptrdiff_t>(i))->first; }
        bool operator()(std::size_t a, std::size_t b) const { return key(a) < key(b); }
        bool operator()(std::size_t a, std::string_view b) const { return key(a) < b; }
        bool operator()(std::string_view a, std::size_t b) const { return a < key(b); }
    };

    static constexpr std::size_t kScanLimit = 16;  // small objects are scanned
    std::set<std::size_t, ByKey> index_;
    std::size_t indexed_ = 0;  // members [0, indexed_) are in index_
};

}  // namespace korvala::json
