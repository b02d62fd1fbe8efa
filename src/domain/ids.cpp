/*
 * Generates random ids via libuuid, as 36-character lower-case hyphenated text.
 */
#include "domain/ids.hpp"

#include <uuid/uuid.h>

namespace korvala::domain {

std::string new_id() {
    uuid_t raw;
    uuid_generate_random(raw);
    char text[37];
    uuid_unparse_lower(raw, text);
    return std::string(text, 36);
}

}  // namespace korvala::domain
