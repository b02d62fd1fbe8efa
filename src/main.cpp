#include "platform/gtk/app_run.hpp"
#include "shell/allocator.hpp"

int main(int argc, char** argv) {
    korvala::shell::keep_large_blocks_apart();
    return korvala::run(argc, argv);
}
