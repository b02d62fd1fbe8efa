#pragma once

namespace korvala::shell {

// Called first thing by every program that runs the commands. Large blocks
// (a recording, its base64, a request body) are taken from the system on
// their own and given back when freed, whichever thread freed them; left to
// itself the allocator raises that threshold after the first such block and
// keeps later ones in the threads' arenas, which then stay resident.
void keep_large_blocks_apart();

}  // namespace korvala::shell
