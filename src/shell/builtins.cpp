/*
 * Carries out the window, app, opener and dialog commands that the page calls by name. run_builtin
 * compares the name with each known command, acts on the GTK window or reads the tracked state,
 * and hands a JSON value or an error text to the callback. Nearly all commands answer before it
 * returns; the save dialog instead keeps the callback on the heap until the user responds. A new
 * command needs a branch here and its name among the grants in application_context.
 */
#include "shell/builtins.hpp"

#include <memory>

namespace vorla::shell {

namespace {

using json::Out;

// A missing key, a value that isn't a string and arguments that aren't an object all give an empty
// string, so callers treat empty as not given.
std::string text_arg(const nlohmann::json& args, const char* key) {
    if (args.is_object() && args.contains(key) && args[key].is_string())
        return args[key].get<std::string>();
    return {};
}

void save_dialog(BuiltinContext ctx, const nlohmann::json& args,
                 std::function<void(const BuiltinResult&)> done) {
    // Options may be nested under "options" or be the arguments themselves. This is a reference
    // into args, so it is read only before the function returns, never in the response handler.
    const nlohmann::json& opts =
        args.is_object() && args.contains("options") ? args["options"] : args;
    std::string title = text_arg(opts, "title");
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new(title.empty() ? "Save" : title.c_str(), ctx.window,
                                    GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
    std::string default_path = text_arg(opts, "defaultPath");
    if (!default_path.empty()) {
        // A bare name such as "log.txt" only fills in the name field; anything with a '/' is
        // passed on as a file location.
        if (default_path.find('/') == std::string::npos) {
            gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), default_path.c_str());
        } else {
            gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(chooser), default_path.c_str());
        }
    }
    if (opts.is_object() && opts.contains("filters") && opts["filters"].is_array()) {
        for (const auto& f : opts["filters"]) {
            // The filter starts with a floating reference that the chooser takes over, so it isn't
            // released here. An extension "log" becomes the pattern "*.log".
            GtkFileFilter* filter = gtk_file_filter_new();
            gtk_file_filter_set_name(filter, text_arg(f, "name").c_str());
            if (f.contains("extensions") && f["extensions"].is_array())
                for (const auto& ext : f["extensions"])
                    if (ext.is_string())
                        gtk_file_filter_add_pattern(filter,
                                                    ("*." + ext.get<std::string>()).c_str());
            gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
        }
    }
    // The signal handler is a plain C callback with one data pointer, so the callback moves to the
    // heap and the handler deletes it after use.
    auto* holder = new std::function<void(const BuiltinResult&)>(std::move(done));
    g_signal_connect(chooser, "response",
                     G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                         auto* cb = static_cast<std::function<void(const BuiltinResult&)>*>(data);
                         // Stays null unless a file was accepted: cancelling is a successful
                         // answer of null, not an error.
                         Out result(nullptr);
                         if (response == GTK_RESPONSE_ACCEPT) {
                             char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d));
                             if (name) result = std::string(name);
                             g_free(name);
                         }
                         (*cb)(BuiltinResult(result));
                         delete cb;
                         // Drops the reference that creating the chooser gave to this code; it has
                         // kept the dialog alive since save_dialog returned.
                         g_object_unref(d);
                     }),
                     holder);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace

void run_builtin(BuiltinContext ctx, const std::string& command, const nlohmann::json& args,
                 std::function<void(const BuiltinResult&)> done) {
    GtkWindow* w = ctx.window;
    const std::string& c = command;
    // Holds done by reference, so it must not be used once done has been moved into save_dialog.
    auto ok = [&](Out v) { done(BuiltinResult(std::move(v))); };

    // The comma form makes the GTK call, then answers. The answer means the change was requested;
    // the window manager may apply it later.
    if (c == "plugin:window|minimize") return gtk_window_iconify(w), ok(nullptr);
    if (c == "plugin:window|maximize") return gtk_window_maximize(w), ok(nullptr);
    if (c == "plugin:window|unmaximize") return gtk_window_unmaximize(w), ok(nullptr);
    if (c == "plugin:window|internal_toggle_maximize") {
        // Relies on the tracked state, which has to be kept current for the toggle to go the right
        // way.
        if (ctx.state.maximized)
            gtk_window_unmaximize(w);
        else
            gtk_window_maximize(w);
        return ok(nullptr);
    }
    if (c == "plugin:window|close") return gtk_window_close(w), ok(nullptr);
    if (c == "plugin:window|is_maximized") return ok(ctx.state.maximized);
    if (c == "plugin:window|is_minimized") return ok(ctx.state.minimized);
    if (c == "plugin:window|is_fullscreen") return ok(ctx.state.fullscreen);
    if (c == "plugin:window|is_decorated")
        return ok(static_cast<bool>(gtk_window_get_decorated(w)));
    if (c == "plugin:window|is_resizable")
        return ok(static_cast<bool>(gtk_window_get_resizable(w)));
    if (c == "plugin:window|is_visible")
        return ok(static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(w))));
    if (c == "plugin:window|is_focused") return ok(static_cast<bool>(gtk_window_is_active(w)));
    if (c == "plugin:window|title")
        return ok(std::string(gtk_window_get_title(w) ? gtk_window_get_title(w) : ""));
    if (c == "plugin:window|inner_size" || c == "plugin:window|outer_size") {
        int width = 0, height = 0;
        gtk_window_get_size(w, &width, &height);
        // GTK sizes are in logical pixels and the page gets device pixels: 1280 by 820 at scale 2
        // is reported as 2560 by 1640. Inner and outer size give the same answer.
        int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
        return ok(Out{{"width", width * scale}, {"height", height * scale}});
    }
    if (c == "plugin:window|scale_factor") return ok(gtk_widget_get_scale_factor(GTK_WIDGET(w)));
    if (c == "plugin:window|start_dragging") {
        // GTK needs the button, root position and time of the press that began the drag, so that
        // press must be recorded before this command runs.
        const auto& p = ctx.state.last_press;
        gtk_window_begin_move_drag(w, p.button, p.x_root, p.y_root, p.time);
        return ok(nullptr);
    }
    if (c == "plugin:app|name") return ok(ctx.context.product_name);
    if (c == "plugin:app|version") return ok(ctx.context.version);
    if (c == "plugin:app|identifier") return ok(ctx.context.identifier);
    if (c == "plugin:opener|open_url") {
        std::string url = text_arg(args, "url");
        // The check sees the URL as the page sent it, and only the reduced form from opener_url is
        // launched. A missing url is empty here and matches no pattern.
        if (!opener_allows(ctx.context, url))
            return done(std::unexpected("Not allowed to open url " + url));
        GError* err = nullptr;
        if (!g_app_info_launch_default_for_uri(opener_url(url).c_str(), nullptr, &err)) {
            std::string text = err ? err->message : "failed to open url";
            if (err) g_error_free(err);
            return done(std::unexpected(text));
        }
        return ok(nullptr);
    }
    if (c == "plugin:dialog|save") {
        // A preset path answers at once without showing a dialog.
        if (ctx.overrides && ctx.overrides->dialog_save_path)
            return ok(*ctx.overrides->dialog_save_path);
        return save_dialog(ctx, args, std::move(done));
    }
    done(std::unexpected("Command " + c + " not found"));
}

}  // namespace vorla::shell
