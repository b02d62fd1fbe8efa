#pragma once

#include <string>

namespace korvala::domain {

// A random version-4 UUID in lower-case hyphenated form.
std::string new_id();

}  // namespace korvala::domain
