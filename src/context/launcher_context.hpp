#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "context/launcher_settings.hpp"
#include "net/download_context.hpp"
#include "net/http_client.hpp"
#include "support/error.hpp"
#include "support/hex.hpp"
#include "support/url.hpp"

namespace brimhold {

// Where the update engine lives, relative to the folder of the launcher's executable (with the
// system's program suffix: "tools/butler.exe" on Windows).
inline constexpr std::string_view UPDATE_ENGINE_RELATIVE_PATH = "tools/butler";

// The update engine of the launcher whose executable is `launcher_executable`: the launcher's
// folder, one separator, then UPDATE_ENGINE_RELATIVE_PATH with the system's program suffix.
std::filesystem::path update_engine_path(const std::filesystem::path& launcher_executable);

// The fixed configuration one background operation starts from. Each operation builds its own
// and drops it at its end; nothing in it changes after construction.
struct LauncherContext {
  // The installation folder, as the location rules accepted it.
  std::filesystem::path install_root;
  // The release feed; its scheme is always "https", and its origin is the only one the launcher
  // downloads from.
  Url feed_url;
  // The operation's HTTPS client; all requests of the operation go through it. A copy of the
  // context gets a client of its own with the same settings and no connections.
  HttpClient http_client;
  // The update engine executable and its expected SHA-256 as 64 lowercase hexadecimal digits.
  std::filesystem::path engine_path;
  std::string engine_sha256;
  // The trusted publisher's Ed25519 public key.
  Digest publisher_key;

  // What the release server client and the downloads read, so that they are called with the
  // context itself.
  operator DownloadContext() const { return {install_root, feed_url, http_client}; }
};

// Builds the context for the installation folder `install_path` from the compiled-in settings.
Result<LauncherContext> build_launcher_context(std::string install_path);
// The same from the given settings.
Result<LauncherContext> build_launcher_context(std::string install_path,
                                               const LauncherSettings& settings);
// The same for a launcher whose executable is `launcher_executable` (already found by the
// caller): its folder holds the update engine.
Result<LauncherContext> build_launcher_context(std::string install_path,
                                               const LauncherSettings& settings,
                                               const std::filesystem::path& launcher_executable);

}  // namespace brimhold
