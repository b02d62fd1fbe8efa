#pragma once

#include <string_view>

namespace korvala::shell {

// Links the pages may hand to the system: "mailto:*", "tel:*", "http://*", "https://*".
inline bool url_may_open(std::string_view url) {
    for (std::string_view prefix : {"mailto:", "tel:", "http://", "https://"})
        if (url.substr(0, prefix.size()) == prefix) return true;
    return false;
}

}  // namespace korvala::shell
