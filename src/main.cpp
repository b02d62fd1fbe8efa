#include "platform/gtk/app_run.hpp"

int main(int argc, char** argv) { return korvala::run(argc, argv); }
