#include "shell/single_instance.hpp"

#include <gio/gio.h>

#include <cstdint>
#include <cstdio>
#include <thread>

namespace vorla::shell {

std::string application_id_for_profile(std::string_view profile_dir) {
    // FNV-1a: stable across runs and builds, unlike std::hash.
    std::uint64_t h = 14695981039346656037ull;
    for (unsigned char c : profile_dir) {
        h ^= c;
        h *= 1099511628211ull;
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
    return std::string("net.vorla.Vorla.p") + hex;
}

std::unique_ptr<SingleInstance> SingleInstance::claim(const std::string& app_id,
                                                      std::function<void()> on_raise,
                                                      std::chrono::milliseconds patience) {
    std::unique_ptr<SingleInstance> self(new SingleInstance());
    self->on_raise_ = std::move(on_raise);
    if (!g_application_id_is_valid(app_id.c_str())) return self;
    self->app_id_ = app_id;
    auto until = std::chrono::steady_clock::now() + patience;
    for (;;) {
        self->app_ = g_application_new(app_id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
        g_signal_connect(self->app_, "activate", G_CALLBACK(+[](GApplication*, gpointer data) {
                             auto* s = static_cast<SingleInstance*>(data);
                             if (s->on_raise_) s->on_raise_();
                         }),
                         self.get());
        GError* error = nullptr;
        if (!g_application_register(self->app_, nullptr, &error)) {
            // No session bus: nothing to share a profile with can be found either.
            std::fprintf(stderr, "vorla: running without single-instance check: %s\n",
                         error ? error->message : "no session bus");
            g_clear_error(&error);
            return self;
        }
        if (!g_application_get_is_remote(self->app_)) return self;
        if (std::chrono::steady_clock::now() >= until) break;
        g_clear_object(&self->app_);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    self->role_ = Role::raised_other;
    g_application_activate(self->app_);
    // The activation is sent without waiting for an answer; make sure it left.
    if (GDBusConnection* bus = g_application_get_dbus_connection(self->app_))
        g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    return self;
}

void SingleInstance::release() {
    on_raise_ = nullptr;
    if (!app_) return;
    GDBusConnection* bus = g_application_get_dbus_connection(app_);
    if (bus) g_object_ref(bus);
    bool owned = role_ == Role::first && bus != nullptr;
    g_clear_object(&app_);
    if (!bus) return;
    if (owned) {
        // The application's own release is sent without waiting; this one is waited for, so
        // the name is free once it returns. A bus that does not answer in time is not waited
        // for any longer.
        constexpr int kReleaseLimitMs = 2000;
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "ReleaseName", g_variant_new("(s)", app_id_.c_str()), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, kReleaseLimitMs, nullptr, &error);
        if (reply) g_variant_unref(reply);
        if (error) {
            std::fprintf(stderr, "vorla: cannot give up the profile's bus name: %s\n",
                         error->message);
            g_clear_error(&error);
        }
    }
    g_object_unref(bus);
}

SingleInstance::~SingleInstance() { release(); }

}  // namespace vorla::shell
