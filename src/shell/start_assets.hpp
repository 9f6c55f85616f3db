// The page's first files, decoded ahead of their requests.
//
// The web process takes a few hundred milliseconds to start after the window asks for the
// page. The page document and the scripts and style sheets it names are decoded meanwhile on a
// thread of their own, so their requests are answered without decoding on the UI thread, on
// the path to the first paint. Each decoded text is handed out once; later requests decode.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "shell/assets.hpp"

namespace vorla::shell {

// The asset keys ("/assets/…") a page document loads at once: the values of its src= and href=
// attributes that are relative paths into the assets folder, in document order, each once.
std::vector<std::string> start_asset_keys(std::string_view html);

class StartAssets {
  public:
    // Decodes `page` (a key such as "/index.html") and the assets it names, on a new thread.
    StartAssets(std::span<const AssetEntry> table, std::string page);
    ~StartAssets();
    StartAssets(const StartAssets&) = delete;
    StartAssets& operator=(const StartAssets&) = delete;

    // The decoded text of `entry` if it is one of the start files and was not taken yet;
    // waits while the thread is still decoding.
    std::optional<std::string> take(const AssetEntry& entry);

  private:
    void decode_all(std::span<const AssetEntry> table, const std::string& page);

    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    std::unordered_map<const AssetEntry*, std::string> decoded_;
    std::thread thread_;
};

}  // namespace vorla::shell
