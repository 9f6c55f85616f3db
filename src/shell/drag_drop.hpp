// Drags of files from the desktop onto the window, reported to the page as events.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

namespace vorla::shell {

inline constexpr const char* kDragDropEvent = "window-drag-drop";

// Watches drags over `view` without taking them from the web view (page drops keep
// working). `emit` gets the JSON payload {type, position: {x, y}, paths}: type "enter",
// "over", "drop" or "leave", the position in physical pixels, the dropped local paths.
void watch_drag_drop(GtkWidget* view, std::function<void(const std::string& payload)> emit);

}  // namespace vorla::shell
