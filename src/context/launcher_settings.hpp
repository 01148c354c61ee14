#pragma once

#include <chrono>
#include <string>

#include "net/http_client.hpp"

namespace brimhold {

// The values fixed when the launcher is built. The launcher itself only ever uses
// compiled_in_settings(); tests build contexts from values of their own.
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
};

// The settings compiled into this build.
LauncherSettings compiled_in_settings();

}  // namespace brimhold
