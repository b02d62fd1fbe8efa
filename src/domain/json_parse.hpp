#pragma once

#include <functional>
#include <stop_token>
#include <string_view>

#include "domain/json.hpp"

// Parsing as parse_document does, for readers of replies and streams that
// need more of it. Every text from outside is read by these two entry points:
// the time taken grows with the text's length, whatever its keys (an object's
// members are found through an ordered index, not by scanning them or by a
// hash that chosen keys can make collide).
namespace korvala::json {

struct ParseOptions {
    // Parsing gives up with the error "stopped" soon after this is stopped.
    std::stop_token stop;
    // An escaped half of a surrogate pair without its other half (a piece of
    // a stream may end inside a character) is kept in its three-byte form
    // instead of refusing the text: see providers::text::join_surrogate_halves.
    bool keep_lone_surrogates = false;
    // When set and the text is a list, each element is handed over as soon as
    // it is complete and not kept; repeated keys are then not recorded.
    std::function<void(Json&)> on_element;
};

Result<Document> parse_document(std::string_view text, const ParseOptions& options);
Result<Json> parse(std::string_view text, const ParseOptions& options);

}  // namespace korvala::json
