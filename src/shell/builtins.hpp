// The shell's built-in commands ("plugin:<plugin>|<command>") that the page is granted.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include "json/pretty.hpp"
#include "shell/app_context.hpp"
#include "shell/test_overrides.hpp"

namespace vorla::shell {

struct PointerPress {
    int button = 1;
    int x_root = 0;
    int y_root = 0;
    std::uint32_t time = 0;
};

struct WindowState {
    bool maximized = false;
    bool minimized = false;
    bool fullscreen = false;
    bool cursor_overridden = false;
    PointerPress last_press;
};

struct BuiltinContext {
    const AppContext& context;
    GtkWindow* window;
    WindowState& state;
    bool automation;
    // Set only in --automation runs.
    const TestOverrides* overrides = nullptr;
};

using BuiltinResult = std::expected<json::Out, std::string>;

// Runs on the UI thread; `done` is called exactly once (later, for dialogs).
void run_builtin(BuiltinContext ctx, const std::string& command, const nlohmann::json& args,
                 std::function<void(const BuiltinResult&)> done);

}  // namespace vorla::shell
