/* The floor for start-up: one GTK window holding a WebKitGTK view that shows
 * a static page, nothing else. Runs until killed. */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static const char *kPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><style>"
    "body{margin:0;font:16px sans-serif;background:#1e1e2e;color:#eee;display:flex;"
    "align-items:center;justify-content:center;height:100vh}</style></head>"
    "<body><div>bare web view</div></body></html>";

int main(int argc, char **argv) {
    gtk_init(&argc, &argv);
    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "bare-webview");
    gtk_window_set_default_size(GTK_WINDOW(window), 485, 200);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    GtkWidget *view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
