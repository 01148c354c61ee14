#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "publish/release_options.hpp"
#include "release/release.hpp"
#include "support/error.hpp"

namespace brimhold::publish {

// What a publication put in place.
struct PublishedRelease {
  Release release;  // as the launcher reads it back from the feed
  std::filesystem::path version_folder;
  std::filesystem::path feed;
};

// Turns a game folder (and older versions' folders) into a published release under the content
// root: checks the folders file by file, refuses anything the launcher would refuse (its own
// envelope is read back with the launcher's rules before anything is published), writes the
// full package, its signature file and one patch per older version into a staged version
// folder, moves that folder into place and replaces the feed last. `note` is told what happens,
// one line at a time. Nothing is published on failure.
Result<PublishedRelease> publish_release(const ReleaseRequest& request,
                                         const std::function<void(std::string_view)>& note);

}  // namespace brimhold::publish
