// The application handle commands receive: per-user folders and event emission.
#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "json/pretty.hpp"

namespace vorla::state {

class App {
  public:
    // Delivers one event to the page; called from any thread, events of one caller stay in order.
    using EventSink = std::function<void(std::string_view event, const json::Out& payload)>;

    explicit App(EventSink sink) : sink_(std::move(sink)) {}
    virtual ~App() = default;

    void emit(std::string_view event, const json::Out& payload) const {
        if (sink_) sink_(event, payload);
    }

    // Set once the application is ending: long work (transfers) stops at its next step.
    void begin_closing() const { closing_ = true; }
    bool closing() const { return closing_; }
    const std::atomic<bool>& closing_flag() const { return closing_; }

    virtual std::expected<std::filesystem::path, std::string> app_data_dir() const;
    virtual std::expected<std::filesystem::path, std::string> app_cache_dir() const;

  private:
    EventSink sink_;
    mutable std::atomic<bool> closing_{false};
};

}  // namespace vorla::state
