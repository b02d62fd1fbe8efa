/*
 * Publishes a status-bar item on the session bus as a StatusNotifierItem, with its menu exported
 * through libdbusmenu. The constructor only fills a State record. build() runs State::build() once
 * on the main loop, which exports the item object, builds the menu, asks for the per-process bus
 * name and watches for the StatusNotifierWatcher. Registration with the watcher happens only when
 * the name is owned and the watcher is present, whichever comes last, and again whenever either
 * comes back. Property reads and method calls from the panel are answered from State, and user
 * handlers run behind guarded(), so their exceptions are logged instead of escaping into GLib.
 */
#include "platform/gtk/status_notifier.hpp"

#include <unistd.h>

#include <cstring>
#include <map>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <libdbusmenu-glib/server.h>
#include <spdlog/spdlog.h>

namespace korvala::platform::gtk {

namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kFallbackIconName = "application-x-executable";

// The interface description handed to GDBus: properties listed here are read through
// on_get_property, and the listed methods are routed to on_method.
constexpr const char* kIntrospection = R"XML(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)XML";

// An empty a(iiay) array for pixmap properties with nothing to show; it is returned floating, so
// whichever variant or reply takes it consumes it.
GVariant* no_pixmaps() {
    return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
}

// Returns a strong reference, since ref_sink turns the floating builder result into one, which
// State owns and releases in its destructor. It returns nullptr when there is no PNG or it cannot
// be decoded, and the item then falls back to a named icon.
GVariant* pixmaps_from_png(const std::string& png) {
    if (png.empty()) return nullptr;
    std::optional<IconPixels> icon = icon_pixels_from_png(png);
    if (!icon) {
        spdlog::warn("The status item icon could not be read");
        return nullptr;
    }
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
    // g_variant_new_fixed_array copies the pixel bytes, so the variant does not depend on icon
    // after this function returns.
    g_variant_builder_add(&builder, "(ii@ay)", icon->width, icon->height,
                          g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, icon->argb.data(), icon->argb.size(), 1));
    return g_variant_ref_sink(g_variant_builder_end(&builder));
}

// Wraps a user handler called from a GLib callback: standard and unknown exceptions alike are
// logged with the handler's name and swallowed, so none propagates through the C callback frames.
template <class Fn>
void guarded(const char* what, Fn&& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        spdlog::error("The status item's {} handler failed: {}", what, e.what());
    } catch (...) {
        spdlog::error("The status item's {} handler failed", what);
    }
}

}  // namespace

// Decodes with a GdkPixbuf loader and converts the pixels to the byte layout of the pixmap
// properties. close() is called even when write() failed, and the result counts only if both
// succeeded. The loader owns the decoded pixbuf, so the loader is unreffed only after the pixels
// have been copied.
std::optional<IconPixels> icon_pixels_from_png(const std::string& png) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr);
    ok = gdk_pixbuf_loader_close(loader, nullptr) && ok;
    GdkPixbuf* decoded = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (!decoded) {
        g_object_unref(loader);
        return std::nullopt;
    }
    // add_alpha returns a new four-channel pixbuf in R,G,B,A order even when the PNG has no alpha,
    // so the loop can always step four bytes; that copy is unreffed separately from the loader.
    GdkPixbuf* rgba = gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0);
    IconPixels icon;
    icon.width = gdk_pixbuf_get_width(rgba);
    icon.height = gdk_pixbuf_get_height(rgba);
    int stride = gdk_pixbuf_get_rowstride(rgba);
    const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
    // The output is packed at width*4 bytes per row, while source rows are rowstride bytes apart
    // and may carry padding.
    icon.argb.resize(static_cast<size_t>(icon.width) * icon.height * 4);
    for (int y = 0; y < icon.height; ++y) {
        for (int x = 0; x < icon.width; ++x) {
            const guchar* from = pixels + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 4;
            guchar* to = icon.argb.data() + (static_cast<size_t>(y) * icon.width + x) * 4;
            // Each pixel is reordered from R,G,B,A to A,R,G,B: e.g. opaque red ff 00 00 ff becomes
            // ff ff 00 00.
            to[0] = from[3];
            to[1] = from[0];
            to[2] = from[1];
            to[3] = from[2];
        }
    }
    g_object_unref(rgba);
    g_object_unref(loader);
    return icon;
}

// Holds every bus resource of the item. The GDBus and dbusmenu callbacks receive a raw pointer to
// this record, so the destructor drops the watch, the name and the object registration before
// freeing the menu, the node info and the connection they use.
struct StatusNotifier::State {
    std::string id;
    std::string title;
    std::string bus_name;
    GVariant* pixmaps = nullptr;  // own reference; none: the icon is named
    StatusItemSpec spec;
    // attempted blocks a second build even after a failed one; built records how the one attempt
    // turned out.
    bool attempted = false;
    bool built = false;
    GDBusConnection* bus = nullptr;
    GDBusNodeInfo* node = nullptr;
    guint registration = 0;
    guint name_owner = 0;
    guint watcher_watch = 0;
    // Both flags must be set before register_with_watcher() sends anything; each is cleared when
    // its name is lost or vanishes.
    bool name_acquired = false;
    bool watcher_present = false;
    DbusmenuServer* menu = nullptr;
    std::map<int, std::string> item_ids;

    ~State() {
        if (watcher_watch) g_bus_unwatch_name(watcher_watch);
        if (name_owner) g_bus_unown_name(name_owner);
        if (registration) g_dbus_connection_unregister_object(bus, registration);
        if (menu) g_object_unref(menu);
        if (node) g_dbus_node_info_unref(node);
        if (bus) g_object_unref(bus);
        if (pixmaps) g_variant_unref(pixmaps);
    }

    // Called from both the name-acquired and the watcher-appeared callbacks, so whichever arrives
    // second sends the registration, and a restarted watcher gets a new one. The call is
    // asynchronous; its reply is only checked for an error, which is logged.
    void register_with_watcher() {
        if (!name_acquired || !watcher_present) return;
        g_dbus_connection_call(
            bus, kWatcherName, "/StatusNotifierWatcher", kWatcherName, "RegisterStatusNotifierItem",
            g_variant_new("(s)", bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer) {
                GError* error = nullptr;
                GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
                if (reply) g_variant_unref(reply);
                if (error) {
                    spdlog::warn("The status item could not register with the panel: {}", error->message);
                    g_error_free(error);
                }
            },
            nullptr);
    }

    // Every method call gets an empty reply before any handler runs, so the caller never waits on
    // the handler. Only Activate reaches a handler; ContextMenu, SecondaryActivate and Scroll are
    // accepted and do nothing.
    static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                          GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
        auto* state = static_cast<State*>(data);
        g_dbus_method_invocation_return_value(invocation, nullptr);
        if (std::strcmp(method, "Activate") == 0 && state->spec.on_activate) {
            guarded("activate", state->spec.on_activate);
        }
    }

    // Builds each property fresh on every read. With a decoded icon, IconName is empty and
    // IconPixmap carries the pixels; without one, IconName names the fallback theme icon and the
    // pixmap list is empty. Status is always Active, and the tooltip sets only its text.
    static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                     const gchar* property, GError** error, gpointer data) {
        auto* state = static_cast<State*>(data);
        std::string name = property;
        if (name == "Category") return g_variant_new_string("ApplicationStatus");
        if (name == "Id") return g_variant_new_string(state->id.c_str());
        if (name == "Title") return g_variant_new_string(state->title.c_str());
        if (name == "Status") return g_variant_new_string("Active");
        if (name == "WindowId") return g_variant_new_int32(0);
        if (name == "IconName") return g_variant_new_string(state->pixmaps ? "" : kFallbackIconName);
        // The stored pixmaps are returned with an extra reference, because GDBus takes over the
        // returned value while State keeps its own.
        if (name == "IconPixmap") return state->pixmaps ? g_variant_ref(state->pixmaps) : no_pixmaps();
        if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return no_pixmaps();
        if (name == "OverlayIconName" || name == "AttentionIconName" || name == "AttentionMovieName" ||
            name == "IconThemePath") {
            return g_variant_new_string("");
        }
        if (name == "ToolTip") {
            return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), state->spec.tooltip.c_str(), "");
        }
        if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
        if (name == "Menu") return g_variant_new_object_path(kMenuPath);
        // Any name not matched above fails with UnknownProperty and no value.
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "Unknown property %s", property);
        return nullptr;
    }

    // Maps the numeric dbusmenu id back to the spec's string id; clicks on an id not in item_ids,
    // such as the root, are ignored. The id is copied out before the handler runs.
    static void on_item_activated(DbusmenuMenuitem* item, guint, gpointer data) {
        auto* state = static_cast<State*>(data);
        auto found = state->item_ids.find(dbusmenu_menuitem_get_id(item));
        if (found == state->item_ids.end() || !state->spec.on_menu) return;
        std::string id = found->second;
        guarded("menu", [&] { state->spec.on_menu(id); });
    }

    // Numbers items from 1 in spec order and records each number's string id in item_ids, e.g.
    // three entries become ids 1, 2 and 3; every item is enabled and visible. A parent keeps its
    // own reference to each child and the server to the root, so the local references are dropped
    // right after use.
    void build_menu() {
        menu = dbusmenu_server_new(kMenuPath);
        DbusmenuMenuitem* root = dbusmenu_menuitem_new();
        int next_id = 1;
        for (const MenuItem& entry : spec.items) {
            DbusmenuMenuitem* item = dbusmenu_menuitem_new_with_id(next_id);
            item_ids[next_id++] = entry.id;
            dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, entry.text.c_str());
            dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, TRUE);
            dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_VISIBLE, TRUE);
            g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_item_activated), this);
            dbusmenu_menuitem_child_append(root, item);
            g_object_unref(item);
        }
        dbusmenu_server_set_root(menu, root);
        g_object_unref(root);
    }

    // Fails only when the session bus or the object export fails, logging the reason, and State's
    // destructor undoes whatever was set up before that. Building the menu, owning the name and
    // watching the watcher are not checked, and their outcome arrives later through the callbacks.
    bool build() {
        GError* error = nullptr;
        bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!bus) {
            spdlog::error("The status item needs the session bus: {}", error ? error->message : "unavailable");
            if (error) g_error_free(error);
            return false;
        }
        node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
        // The vtable is static, so the pointer handed to GDBus stays valid for as long as the
        // object is registered.
        static const GDBusInterfaceVTable vtable = {on_method, on_get_property, nullptr, {}};
        registration = g_dbus_connection_register_object(bus, kItemPath, g_dbus_node_info_lookup_interface(
                                                                              node, kItemInterface),
                                                         &vtable, this, nullptr, &error);
        if (!registration) {
            spdlog::error("The status item could not be exported: {}", error ? error->message : "unknown error");
            if (error) g_error_free(error);
            return false;
        }
        build_menu();
        // Queued ownership: after a restart the old connection may still hold the name for a moment.
        name_owner = g_bus_own_name_on_connection(
            bus, bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, gpointer data) {
                auto* state = static_cast<State*>(data);
                state->name_acquired = true;
                state->register_with_watcher();
            },
            [](GDBusConnection*, const gchar*, gpointer data) { static_cast<State*>(data)->name_acquired = false; },
            this, nullptr);
        // The appeared callback also fires right away when the watcher is already running, so it
        // makes no difference whether the panel or the program starts first; when the watcher
        // vanishes only the flag drops.
        watcher_watch = g_bus_watch_name_on_connection(
            bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, gpointer data) {
                auto* state = static_cast<State*>(data);
                state->watcher_present = true;
                state->register_with_watcher();
            },
            [](GDBusConnection*, const gchar*, gpointer data) { static_cast<State*>(data)->watcher_present = false; },
            this, nullptr);
        return true;
    }
};

// Sets up no bus state; it only stores the names and decodes the icon, so bus failures appear in
// build(). The bus name includes the process id, so each process asks for a name of its own.
StatusNotifier::StatusNotifier(std::shared_ptr<MainQueue> queue, std::string id, std::string title,
                               std::string icon_png)
    : queue_(std::move(queue)), state_(std::make_unique<State>()) {
    state_->id = std::move(id);
    state_->title = std::move(title);
    state_->bus_name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
    state_->pixmaps = pixmaps_from_png(icon_png);
}

StatusNotifier::~StatusNotifier() = default;

// Runs on the main loop and waits for it, because the GDBus objects and their callbacks live
// there. A second call does nothing and returns false, even when the first one succeeded.
bool StatusNotifier::build(const StatusItemSpec& spec) {
    bool built = false;
    queue_->run_and_wait([&] {
        if (state_->attempted) return;  // one item per process
        state_->attempted = true;
        state_->spec = spec;
        built = state_->built = state_->build();
    });
    return built;
}

// Gives up only the bus name; the exported object and menu stay until destruction. A later call
// finds name_owner at 0 and does nothing.
void StatusNotifier::withdraw() {
    queue_->run_and_wait([&] {
        if (!state_->name_owner) return;
        g_bus_unown_name(state_->name_owner);
        state_->name_owner = 0;
        state_->name_acquired = false;
        // The release is queued on the connection; it must leave before any wait.
        if (state_->bus) g_dbus_connection_flush_sync(state_->bus, nullptr, nullptr);
    });
}

std::string StatusNotifier::bus_name() const {
    return state_->bus_name;
}

}  // namespace korvala::platform::gtk
