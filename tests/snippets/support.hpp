// Shared by the snippet tests: a throwaway data folder and an App that points at it.
#pragma once

#include <filesystem>
#include <string>

#include "fixtures/files.hpp"
#include "state/app.hpp"

namespace vorla::snippets::testing {

namespace fs = std::filesystem;

// An App whose data folder is `dir`.
class DataDirApp : public state::App {
  public:
    explicit DataDirApp(fs::path dir) : App(nullptr), dir_(std::move(dir)) {}
    std::expected<fs::path, std::string> app_data_dir() const override { return dir_; }

  private:
    fs::path dir_;
};

// A fresh folder whose "data" subfolder is the App's data folder, holding snippets.json.
struct DataFolder {
    vorla::test::ScratchDir root{"vorla-snip"};
    fs::path dir() const { return root.path() / "data"; }
    fs::path file() const { return dir() / "snippets.json"; }
};

}  // namespace vorla::snippets::testing
