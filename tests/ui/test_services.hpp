/*
 * Lets screen-state tests run without real work: a call into the services is counted, or its
 * arguments are kept in public fields, and it returns at once. The message senders are dropped, so
 * a test has to feed the outcome back to the screen state itself. Progress is the exception, since
 * the latest install's sink stays in `sink` for the test to call. `save_result` and `open_result`
 * are set beforehand to choose what those two calls report.
 */
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "release/release.hpp"
#include "ui/launcher_app.hpp"

namespace brimhold::ui {

// Records what the screen state starts instead of starting it.
class RecordingServices : public LauncherServices {
 public:
  void start_check(std::filesystem::path folder, MessageSender) override {
    ++checks;
    check_folder = std::move(folder);
  }
  void start_install(std::filesystem::path, Release release, bool repair, ProgressSink progress,
                     MessageSender) override {
    ++installs;
    last_repair = repair;
    installed_release = std::move(release);
    // A second install replaces the first one's sink, so progress sent afterwards reaches the
    // latest install.
    sink.emplace(std::move(progress));
  }
  void start_play(std::filesystem::path, MessageSender) override { ++plays; }
  void start_choose_folder(std::optional<std::filesystem::path> current, MessageSender) override {
    ++folder_choices;
    chooser_start = std::move(current);
  }
  Status save_preferences(const LauncherPreferences& preferences) override {
    // A save set to fail leaves no trace; otherwise both lists grow together, so equal indexes
    // belong to one save.
    if (save_result) {
      saved.push_back(preferences.install_directory);
      saved_limits.push_back(preferences.download_limit_mib);
    }
    return save_result;
  }
  void set_download_limit(std::uint32_t limit_mib) override { download_limit = limit_mib; }
  Status open_folder(const std::filesystem::path&) override {
    ++opened;
    return open_result;
  }

  int checks = 0;
  int installs = 0;
  int plays = 0;
  int folder_choices = 0;
  int opened = 0;
  bool last_repair = false;
  std::filesystem::path check_folder;
  std::optional<std::filesystem::path> chooser_start;
  std::optional<Release> installed_release;
  std::optional<ProgressSink> sink;
  std::vector<std::filesystem::path> saved;
  std::vector<std::uint32_t> saved_limits;
  std::uint32_t download_limit = 0;
  Status save_result;
  Status open_result;
};

// A release as a finished check hands it over; only what the screen reads is filled in.
inline Release test_release(std::string version, std::uint64_t installed_bytes = 1'572'864) {
  // The default size, 1,572,864 bytes, is exactly 1.5 MiB.
  Release release;
  release.version = std::move(version);
  release.installed_bytes = installed_bytes;
  release.envelope_bytes = "{\"payload\":\"\",\"signature\":\"\"}";
  return release;
}

}  // namespace brimhold::ui
