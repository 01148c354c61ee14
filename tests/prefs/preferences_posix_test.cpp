// The preferences file against what only POSIX systems have: named pipes, paths that are bytes
// rather than Unicode text, and the desktop's folder variables.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "harness/fifo.hpp"
#include "platform/path_text.hpp"
#include "preferences_user.hpp"

namespace brimhold {
namespace {

using testing::read_file;
using testing::User;

// With no writer on the pipe, an ordinary open for reading would block, so load_preferences has to
// turn the file down by its type.
TEST(PreferencesTest, APipeInTheFilesPlaceIsNeverWaitedOn) {
  User user;
  std::filesystem::create_directories(user.config);
  testing::Fifo pipe(user.file);
  auto folder = load_preferences(user.folders());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().text(), "Preferences: Expected a regular file: " + user.file.string());
}

TEST(PreferencesTest, AFolderThatIsNotUnicodeTextIsNotStored) {
  User user;
  ASSERT_TRUE(save_preferences({"/kept"}, user.folders()));
  // The bytes 0xff and 0xfe cannot occur in UTF-8, so this path has no text form to store. The
  // save must fail without touching the stored "/kept".
  auto saved = save_preferences({std::filesystem::path("/games/\xff\xfe")}, user.folders());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().text(), "The game folder path is not valid Unicode text");
  EXPECT_EQ(platform::path_text(*load_preferences(user.folders())), "/kept");
  EXPECT_EQ(user.config_entries(), std::vector<std::string>{"preferences.json"});
}

TEST(PreferencesTest, SystemFoldersFollowTheDesktopVariables) {
  User user;
  ::setenv("XDG_CONFIG_HOME", user.roaming.c_str(), 1);
  ::setenv("XDG_DATA_HOME", user.local.c_str(), 1);
  // No folder query is passed here, so the save looks up the system's folders, which the two
  // variables have just pointed into the test user's tree.
  ASSERT_TRUE(save_preferences({"/from/variables"}));
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(read_file(user.file), "{\n  \"install_directory\": \"/from/variables\"\n}");
}

}  // namespace
}  // namespace brimhold
