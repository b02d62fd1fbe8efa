/*
 * Keeps one process-wide std::stop_source, made on first use, behind request, requested and token.
 */
#include "domain/process_stop.hpp"

namespace korvala::process_stop {
namespace {

std::stop_source& source() {
    static std::stop_source stop;
    return stop;
}

}  // namespace

void request() { source().request_stop(); }

bool requested() { return source().stop_requested(); }

std::stop_token token() { return source().get_token(); }

}  // namespace korvala::process_stop
