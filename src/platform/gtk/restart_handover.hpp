#pragma once

#include <string>
#include <vector>

namespace korvala::platform::gtk {

// A restart executes the program again in the same process. Nothing of the
// old image may leak into the new one, and the old image's children (the web
// processes) end only when their sockets close at the exec, so the new image
// has to reap them.

// Marks every descriptor above 2 close-on-exec, whoever opened it.
void close_descriptors_on_exec();

// This process's environment for the new image, with the ids of the current
// children added ("NAME=value" entries).
std::vector<std::string> environment_for_restart();

// In the new image, before any thread starts: takes the old image's children
// out of the environment and reaps exactly those on the default main loop,
// without blocking, once they end.
void reap_children_of_previous_image();

}  // namespace korvala::platform::gtk
