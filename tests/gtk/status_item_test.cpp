/*
 * Tests the status item that the shell exports on the session bus, calling it from a second bus
 * connection as a panel would, and the conversion of its icon to the pixel layout the item sends.
 * BusClient makes asynchronous D-Bus calls while pumping the main loop, because the exported
 * objects are served by that same loop in this process. menu_entries unpacks a dbusmenu layout
 * reply into id and label pairs.
 */
#include <unistd.h>

#include <gio/gio.h>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "platform/gtk/status_notifier.hpp"
#include "shell_fixture.hpp"

namespace korvala::testing {
namespace {

// A separate connection to the session bus, as a panel would have.
class BusClient {
public:
    BusClient() {
        // A connection of its own that registers with the bus, so calls leave under a separate
        // unique name and come back as from another peer.
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        // On failure connection_ stays null, which connected() reports.
        connection_ = g_dbus_connection_new_for_address_sync(
            address, static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        g_free(address);
    }
    ~BusClient() {
        if (connection_) g_object_unref(connection_);
    }
    bool connected() const { return connection_ != nullptr; }

    // Calls without blocking the main loop that serves the call; retries
    // until the object is exported. Returns the reply or null.
    GVariant* call(const std::string& path, const char* interface, const char* method, GVariant* parameters) {
        // The parameters are sunk so one reference lasts across retries; the unref at the end
        // drops it.
        g_variant_ref_sink(parameters);
        GVariant* reply = nullptr;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!reply && std::chrono::steady_clock::now() < deadline) {
            bool finished = false;
            struct Pending {
                bool* finished;
                GVariant** reply;
            } pending{&finished, &reply};
            g_dbus_connection_call(
                connection_, destination_.c_str(), path.c_str(), interface, method, parameters, nullptr,
                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                [](GObject* source, GAsyncResult* result, gpointer data) {
                    auto* p = static_cast<Pending*>(data);
                    *p->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
                    *p->finished = true;
                },
                &pending);
            wait_until([&] { return finished; });
            // A 50 ms pause between failed attempts that still serves the main loop.
            if (!reply) wait_until([] { return false; }, std::chrono::milliseconds(50));
        }
        g_variant_unref(parameters);
        return reply;
    }

    void set_destination(std::string name) { destination_ = std::move(name); }

private:
    GDBusConnection* connection_ = nullptr;
    std::string destination_;
};

// The top-level menu entries of a GetLayout reply, in order: (id, label).
std::vector<std::pair<int, std::string>> menu_entries(GVariant* layout_reply) {
    std::vector<std::pair<int, std::string>> entries;
    // A GetLayout reply is (revision, layout); each layout is (id, properties, children), and the
    // children are variants boxing further layouts.
    GVariant* layout = g_variant_get_child_value(layout_reply, 1);
    GVariant* children = g_variant_get_child_value(layout, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        GVariant* boxed = g_variant_get_child_value(children, i);
        GVariant* child = g_variant_get_variant(boxed);
        gint32 id = 0;
        g_variant_get_child(child, 0, "i", &id);
        GVariant* properties = g_variant_get_child_value(child, 1);
        const gchar* label = "";
        // label points into properties, so it is copied into entries before properties is
        // released; an entry without a label keeps the empty string.
        g_variant_lookup(properties, "label", "&s", &label);
        entries.emplace_back(id, label);
        g_variant_unref(properties);
        g_variant_unref(child);
        g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(layout);
    return entries;
}

TEST(StatusItemTest, ActivateAndTheMenuArriveOverTheSessionBus) {
    int activations = 0;
    std::vector<std::string> chosen;
    platform::StatusItemSpec spec;
    spec.tooltip = "Korvala";
    spec.items = {{"show", "Show"}, {"restart", "Restart"}, {"quit", "Quit"}};
    spec.on_activate = [&] { ++activations; };
    spec.on_menu = [&](const std::string& id) { chosen.push_back(id); };
    ASSERT_TRUE(shell().status_item().build(spec));
    // While the first item exists, a second build must fail.
    EXPECT_FALSE(shell().status_item().build(spec)) << "one status item per process";

    BusClient panel;
    ASSERT_TRUE(panel.connected());
    // The name the item is expected to own, made of the pid and the suffix 1.
    panel.set_destination("org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1");

    GVariant* reply = panel.call("/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                                 g_variant_new("(ii)", 10, 20));
    ASSERT_NE(reply, nullptr);
    g_variant_unref(reply);
    EXPECT_EQ(activations, 1);

    reply = panel.call("/StatusNotifierItem", "org.freedesktop.DBus.Properties", "GetAll",
                       g_variant_new("(s)", "org.kde.StatusNotifierItem"));
    ASSERT_NE(reply, nullptr);
    GVariant* properties = g_variant_get_child_value(reply, 0);
    gboolean item_is_menu = TRUE;
    const gchar* menu_path = nullptr;
    const gchar* tooltip_text = nullptr;
    EXPECT_TRUE(g_variant_lookup(properties, "ItemIsMenu", "b", &item_is_menu));
    EXPECT_FALSE(item_is_menu) << "a left click must arrive as Activate, not open the menu";
    EXPECT_TRUE(g_variant_lookup(properties, "Menu", "&o", &menu_path));
    EXPECT_STREQ(menu_path, "/MenuBar");
    // ToolTip is (icon name, icon pixmaps, title, text); only the third member, the title, is
    // read.
    EXPECT_TRUE(g_variant_lookup(properties, "ToolTip", "(&s@a(iiay)&s&s)", nullptr, nullptr, &tooltip_text, nullptr));
    EXPECT_STREQ(tooltip_text, "Korvala");
    g_variant_unref(properties);
    g_variant_unref(reply);

    reply = panel.call("/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                       g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    ASSERT_NE(reply, nullptr);
    auto entries = menu_entries(reply);
    g_variant_unref(reply);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].second, "Show");
    EXPECT_EQ(entries[1].second, "Restart");
    EXPECT_EQ(entries[2].second, "Quit");

    // Clicks Quit and then Show, out of menu order, so the check below ties ids to entries rather
    // than to positions.
    for (int id : {entries[2].first, entries[0].first}) {
        reply = panel.call("/MenuBar", "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
        ASSERT_NE(reply, nullptr);
        g_variant_unref(reply);
    }
    // The choices are waited for instead of being checked at once after the Event replies.
    EXPECT_TRUE(wait_until([&] { return chosen.size() == 2; }, std::chrono::seconds(5)));
    EXPECT_EQ(chosen, (std::vector<std::string>{"quit", "show"}));
    // Menu clicks must not count as activations.
    EXPECT_EQ(activations, 1);
}

TEST(StatusItemTest, TheIconIsSentAsArgbInNetworkByteOrder) {
    // A 2x1 image with alpha, so each pixel takes four bytes: 10,20,30,40 and then 50,60,70,80 as
    // RGBA.
    GdkPixbuf* image = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 2, 1);
    guchar* pixels = gdk_pixbuf_get_pixels(image);
    const guchar rgba[] = {10, 20, 30, 40, 50, 60, 70, 80};
    std::copy(std::begin(rgba), std::end(rgba), pixels);
    gchar* png = nullptr;
    gsize size = 0;
    // The function takes encoded PNG bytes, so the image goes through a PNG buffer first.
    ASSERT_TRUE(gdk_pixbuf_save_to_buffer(image, &png, &size, "png", nullptr, nullptr));
    auto icon = platform::gtk::icon_pixels_from_png(std::string(png, size));
    g_free(png);
    g_object_unref(image);

    ASSERT_TRUE(icon.has_value());
    EXPECT_EQ(icon->width, 2);
    EXPECT_EQ(icon->height, 1);
    // Each RGBA pixel becomes A,R,G,B, so 10,20,30,40 turns into 40,10,20,30.
    EXPECT_EQ(icon->argb, (std::vector<unsigned char>{40, 10, 20, 30, 80, 50, 60, 70}));
    // Bytes that do not decode as PNG yield no icon.
    EXPECT_FALSE(platform::gtk::icon_pixels_from_png("not a png").has_value());
}

}  // namespace
}  // namespace korvala::testing
