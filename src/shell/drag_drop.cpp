/*
 * Watches drags over a widget and reports them as JSON events of type enter, over, leave and drop.
 * Four GTK signal handlers share one DragWatch per view: motion tracks the position, leave and
 * drop start short timers, and arriving data supplies the paths. The timers are needed because GTK
 * sends a leave before a drop, and the dropped data can come after it. Everything runs on the GTK
 * main loop, so the shared state needs no lock.
 */
#include "shell/drag_drop.hpp"

#include <string>
#include <vector>

#include "json/pretty.hpp"

namespace vorla::shell {

namespace {

struct DragWatch {
    std::function<void(const std::string&)> emit;
    // Serves only as an identity: a different pointer in a motion signal means a new drag.
    GdkDragContext* context = nullptr;  // the drag under way, compared only, never dereferenced
    std::vector<std::string> paths;
    // Separate from paths being empty, since a drop that holds no local files is known and still
    // has an empty list.
    bool paths_known = false;
    bool drop_pending = false;
    int x = 0, y = 0;
    int scale = 1;
    guint leave_timer = 0;
    guint drop_timer = 0;
};

// Positions are scaled to device pixels, so x 100 at scale 2 is sent as 200. The paths key is
// always present, as an empty array where none are reported.
void send(DragWatch* w, const char* type, bool with_paths) {
    json::Out payload{{"type", type},
                      {"position", json::Out{{"x", w->x * w->scale}, {"y", w->y * w->scale}}},
                      {"paths", json::Out::array()}};
    if (with_paths)
        for (const auto& p : w->paths) payload["paths"].push_back(p);
    w->emit(json::compact(payload));
}

// Takes the field by reference and zeroes it, so a second call does nothing. Timer callbacks zero
// their own field first, because GLib removes their source when they return.
void cancel(guint& source) {
    if (source != 0) g_source_remove(source);
    source = 0;
}

void finish_drop(DragWatch* w) {
    cancel(w->drop_timer);
    // Cleared so that data arriving later can't report the same drop again. Forgetting the context
    // makes the next motion an enter.
    w->drop_pending = false;
    send(w, "drop", true);
    w->context = nullptr;
    w->paths.clear();
    w->paths_known = false;
}

gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint,
                   gpointer data) {
    auto* w = static_cast<DragWatch*>(data);
    cancel(w->leave_timer);
    w->x = x;
    w->y = y;
    w->scale = gtk_widget_get_scale_factor(widget);
    bool fresh = context != w->context;
    if (fresh) {
        w->context = context;
        // Paths from an earlier drag must not be reported for this one.
        w->paths.clear();
        w->paths_known = false;
    }
    send(w, fresh ? "enter" : "over", false);
    return FALSE;  // the web view decides what the drag does in the page
}

void on_leave(GtkWidget*, GdkDragContext*, guint, gpointer data) {
    auto* w = static_cast<DragWatch*>(data);
    // A drop is announced by a leave first: wait a moment to see whether a drop follows.
    cancel(w->leave_timer);
    w->leave_timer = g_timeout_add(
        80,
        +[](gpointer d) -> gboolean {
            auto* watch = static_cast<DragWatch*>(d);
            watch->leave_timer = 0;
            // With a drop under way no leave is sent, and finish_drop does the resetting.
            if (watch->drop_pending) return G_SOURCE_REMOVE;
            send(watch, "leave", false);
            watch->context = nullptr;
            return G_SOURCE_REMOVE;
        },
        w);
}

gboolean on_drop(GtkWidget* widget, GdkDragContext*, gint x, gint y, guint, gpointer data) {
    auto* w = static_cast<DragWatch*>(data);
    cancel(w->leave_timer);
    w->x = x;
    w->y = y;
    w->scale = gtk_widget_get_scale_factor(widget);
    w->drop_pending = true;
    // The data may already have arrived while the drag was over the page; then there is nothing to
    // wait for.
    if (w->paths_known) {
        finish_drop(w);
        return FALSE;
    }
    // The web view asks for the dropped data now; report what arrives, or nothing after a while.
    cancel(w->drop_timer);
    w->drop_timer = g_timeout_add(
        500,
        +[](gpointer d) -> gboolean {
            auto* watch = static_cast<DragWatch*>(d);
            watch->drop_timer = 0;
            // After half a second the drop is reported with an empty path list, so the page is not
            // left waiting.
            if (watch->drop_pending) finish_drop(watch);
            return G_SOURCE_REMOVE;
        },
        w);
    return FALSE;
}

void on_data(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* selection, guint, guint,
             gpointer data) {
    auto* w = static_cast<DragWatch*>(data);
    gchar** uris = selection ? gtk_selection_data_get_uris(selection) : nullptr;
    // A selection without URIs leaves the state alone, so a pending drop goes on waiting for other
    // data or for its timer.
    if (uris != nullptr) {
        w->paths.clear();
        for (gchar** uri = uris; *uri != nullptr; ++uri) {
            // Only local files have a path to upload.
            gchar* path = g_filename_from_uri(*uri, nullptr, nullptr);
            if (path != nullptr) w->paths.emplace_back(path);
            g_free(path);
        }
        g_strfreev(uris);
        w->paths_known = true;
    }
    if (w->drop_pending && w->paths_known) finish_drop(w);
}

}  // namespace

// Call this once per view: a second call would replace the stored watch and free the first while
// its handlers still point to it.
void watch_drag_drop(GtkWidget* view, std::function<void(const std::string& payload)> emit) {
    auto* watch = new DragWatch{};
    watch->emit = std::move(emit);
    g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), watch);
    g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), watch);
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), watch);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), watch);
    // Ties the watch to the view's lifetime. Both timers hold the raw pointer, so they are
    // cancelled before it is deleted.
    g_object_set_data_full(
        G_OBJECT(view), "vorla-drag-watch", watch, +[](gpointer p) {
            auto* w = static_cast<DragWatch*>(p);
            cancel(w->leave_timer);
            cancel(w->drop_timer);
            delete w;
        });
}

}  // namespace vorla::shell
