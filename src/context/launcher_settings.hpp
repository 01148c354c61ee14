#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "net/http_client.hpp"

namespace brimhold {

// The values fixed when the launcher is built, and the player's download speed limit. The
// launcher itself only ever uses compiled_in_settings() with the limit the player chose; tests
// build contexts from values of their own.
struct LauncherSettings {
  // The publisher's release feed, an absolute https URL.
  std::string release_feed_url;
  // The trusted Ed25519 publisher key, 64 lowercase hexadecimal digits.
  std::string publisher_key_hex;
  // The SHA-256 of the update engine that ships with this build, 64 lowercase hexadecimal digits.
  std::string engine_sha256_hex;
  // A CA file the HTTPS client trusts instead of the system store; empty for the system store.
  std::string ca_bundle;
  // The time limits of the release record request and of one range request. The launcher
  // keeps the defaults; tests shorten them so that a silent server fails fast.
  std::chrono::milliseconds metadata_request_time_limit = METADATA_REQUEST_TIME_LIMIT;
  std::chrono::milliseconds range_request_time_limit = RANGE_REQUEST_TIME_LIMIT;
  // How long a range request may receive less than the minimum speed before it fails.
  std::chrono::seconds range_minimum_speed_period = RANGE_MINIMUM_SPEED_PERIOD;
  // The most bytes per second every download of an operation receives; 0 for no limit. Not a
  // build setting: the window and brimhold-cli set it from the player's choice.
  std::uint64_t download_limit = 0;
};

// The settings compiled into this build.
LauncherSettings compiled_in_settings();

}  // namespace brimhold
