#include "shell/window_config.hpp"

#include "domain/version.hpp"

namespace korvala::shell {

std::vector<platform::WindowSpec> configured_windows() {
    platform::WindowSpec main;
    main.label = "main";
    main.page = "/index.html";
    main.title = kProductName;
    main.width = 485;
    main.height = 200;
    main.visible = false;
    main.transparent = true;
    main.decorations = false;
    main.resizable = true;

    platform::WindowSpec splash = main;
    splash.label = "splashscreen";
    splash.page = "/splash.html";
    splash.visible = true;
    splash.resizable = false;
    splash.centered = true;
    return {main, splash};
}

}  // namespace korvala::shell
