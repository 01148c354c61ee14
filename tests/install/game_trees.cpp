/*
 * Makes signed releases for the tests, lays them out on disk as game trees, and turns folders back
 * into text or names that compare easily. sign_release comes first: the files and the envelope it
 * returns are what write_game_tree writes.
 */
#include "game_trees.hpp"

#include <algorithm>
#include <stdexcept>

#include "release/signed_release.hpp"
#include "storage/game_executable_name.hpp"

namespace brimhold::testing {

SignedTestRelease sign_release(const InstallFixture& fixture, const ReleaseBuilder& builder) {
  SignedTestRelease signed_release{
      fixture.publisher.envelope(builder.payload()), {}, builder.files()};
  // Reading the envelope back through the launcher's own reader fills in the release, which is
  // empty until then, and proves that the signature passes under the context's key.
  auto release =
      read_signed_release(signed_release.envelope, fixture.context.publisher_key, unix_now(), 0);
  if (!release) {
    throw std::runtime_error(release.error().text());
  }
  signed_release.release = std::move(*release);
  return signed_release;
}

void write_game_tree(const std::filesystem::path& tree, const SignedTestRelease& release,
                     bool with_receipt) {
  std::filesystem::create_directories(tree);
  for (const TestFile& file : release.files) {
    write_file(tree / file.path, file.content);
    // Only the game executable gains the owner's execute right; add leaves its other permissions
    // as they were.
    if (names_game_executable(file.path)) {
      std::filesystem::permissions(tree / file.path, std::filesystem::perms::owner_exec,
                                   std::filesystem::perm_options::add);
    }
  }
  if (with_receipt) {
    // The receipt is the signed envelope itself, unchanged, so it can be verified again later.
    write_file(tree / ".launcher-receipt.json", release.envelope);
  }
}

std::string tree_text(const std::filesystem::path& folder) {
  std::string text;
  for (const TestFile& file : tree_contents(folder)) {
    text += file.path + "=" + file.content + "\n";
  }
  return text;
}

std::vector<std::string> entry_names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // A directory iterator gives no fixed order, so without the sort comparisons with a list could
  // fail at random.
  std::ranges::sort(names);
  return names;
}

}  // namespace brimhold::testing
