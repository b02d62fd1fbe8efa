#pragma once

#include <stop_token>

// The program's end, once it has begun. Work in flight gives up at it and its
// results go nowhere: no answer, history entry, event or paste follows the
// stop. A wait that can be cancelled (a keyring call, a capture) registers a
// std::stop_callback on token(); it runs at the stop, or at once if the stop
// came first.
namespace korvala::process_stop {

// Begins the stop and runs the registered callbacks on this thread. Only the
// program's own ways out call it; later calls do nothing.
void request();
bool requested();
std::stop_token token();

}  // namespace korvala::process_stop
