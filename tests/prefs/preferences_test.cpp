/*
 * Checks loading and saving of the preferences, a small JSON file with the game folder and an
 * optional download limit. A test builds a User with its own folder tree, puts a file there or
 * leaves it out, and passes user.folders() so that the work stays inside that tree. Loading tells
 * a missing file, which gives the default folder, from an unusable one, which gives an error and
 * leaves the file as it was. Saving is checked by the exact text and by what remains in the config
 * folder.
 */
#include "prefs/preferences.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/file_identity.hpp"
#include "platform/path_text.hpp"
#include "preferences_user.hpp"

namespace brimhold {
namespace {

using platform::path_from_text;
using platform::path_text;
using testing::read_file;
using testing::User;
using testing::write_file;
namespace fs = std::filesystem;

// A missing file is no error, and loading must not create folders on the way: neither of the two
// known folders exists afterwards.
TEST(PreferencesTest, NoFileGivesTheDefaultFolderAndWritesNothing) {
  User user;
  auto folder = load_preferences(user.folders());
  ASSERT_TRUE(folder) << folder.error().text();
  EXPECT_EQ(*folder, user.default_folder);
  EXPECT_FALSE(fs::exists(user.roaming));
  EXPECT_FALSE(fs::exists(user.local));
}

TEST(PreferencesTest, StoredFolderIsUsedExactlyAsWritten) {
  struct Case {
    const char* document;
    const char* folder;
  };
  const Case cases[] = {
      // A folder that does not exist is still the folder.
      {R"({"install_directory": "/nowhere/games/brimhold"})", "/nowhere/games/brimhold"},
      // Extra members are ignored, before or after.
      {R"({"theme": "dark", "install_directory": "/g", "window": {"w": 3}})", "/g"},
      // Not normalised: relative, trailing slash, dot components, escapes.
      {R"({"install_directory": "games/./x/"})", "games/./x/"},
      {R"({"install_directory": "C:\\Games\\Brimhold \"1\""})", R"(C:\Games\Brimhold "1")"},
      {R"({"install_directory": "/spiel/\u00fcber"})",
       "/spiel/\xc3\xbc"
       "ber"},
      // The positional form of the record.
      {R"(["/positional"])", "/positional"},
  };
  for (const Case& c : cases) {
    User user;
    write_file(user.file, c.document);
    auto folder = load_preferences(user.folders());
    ASSERT_TRUE(folder) << c.document << ": " << folder.error().text();
    EXPECT_EQ(path_text(*folder), c.folder) << c.document;
    // Loading must not rewrite the file in the form that saving would give it.
    EXPECT_EQ(read_file(user.file), c.document);
  }
}

TEST(PreferencesTest, InvalidFileIsAnErrorAndStaysAsItWas) {
  // The list covers broken JSON, a member that is missing, null, mistyped or repeated, another
  // spelling of its name, a positional form with too many values, a bare string, a byte order mark
  // and a byte that is not UTF-8.
  const char* documents[] = {
      "",
      "{",
      "not json",
      "{}",
      R"({"install_directory": 7})",
      R"({"install_directory": null})",
      R"({"install_directory": "/a", "install_directory": "/b"})",
      R"({"installDirectory": "/a"})",
      R"(["/a", "/b"])",
      R"("/a")",
      "\xef\xbb\xbf{\"install_directory\": \"/a\"}",
      "{\"install_directory\": \"/a\xff\"}",
  };
  for (const char* document : documents) {
    User user;
    write_file(user.file, document);
    auto folder = load_preferences(user.folders());
    ASSERT_FALSE(folder) << document;
    EXPECT_EQ(folder.error().message(), "Preferences") << document;
    // More than one entry in the chain means the cause is kept beneath the "Preferences" context.
    EXPECT_GT(folder.error().chain().size(), 1U) << document;
    EXPECT_EQ(read_file(user.file), document);
  }
}

TEST(PreferencesTest, DownloadLimitIsReadAndAnOlderFileHasNone) {
  struct Case {
    const char* document;
    std::uint32_t limit_mib;
  };
  // A file without the member and a file that stores 0 both load as 0, so 0 stands for no limit.
  const Case cases[] = {
      {R"({"install_directory": "/g"})", 0},
      {R"(["/g"])", 0},
      {R"({"install_directory": "/g", "download_limit_mib_per_second": 5})", 5},
      {R"({"download_limit_mib_per_second": 0, "install_directory": "/g"})", 0},
      {R"({"install_directory": "/g", "download_limit_mib_per_second": 7})", 7},
  };
  for (const Case& c : cases) {
    User user;
    write_file(user.file, c.document);
    auto loaded = load_launcher_preferences(user.folders());
    ASSERT_TRUE(loaded) << c.document << ": " << loaded.error().text();
    EXPECT_EQ(path_text(loaded->install_directory), "/g") << c.document;
    EXPECT_EQ(loaded->download_limit_mib, c.limit_mib) << c.document;
  }
  User user;
  auto defaults = load_launcher_preferences(user.folders());
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->download_limit_mib, 0u);
}

TEST(PreferencesTest, BadDownloadLimitIsAnError) {
  // A limit in the wrong form fails the whole load, although the folder beside it is valid: text,
  // a negative number, a fraction and a repeated member.
  const char* documents[] = {
      R"({"install_directory": "/g", "download_limit_mib_per_second": "5"})",
      R"({"install_directory": "/g", "download_limit_mib_per_second": -1})",
      R"({"install_directory": "/g", "download_limit_mib_per_second": 2.5})",
      R"({"install_directory": "/g", "download_limit_mib_per_second": 1, )"
      R"("download_limit_mib_per_second": 2})",
  };
  for (const char* document : documents) {
    User user;
    write_file(user.file, document);
    auto loaded = load_launcher_preferences(user.folders());
    ASSERT_FALSE(loaded) << document;
    EXPECT_EQ(loaded.error().message(), "Preferences") << document;
    EXPECT_EQ(read_file(user.file), document);
  }
}

TEST(PreferencesTest, DownloadLimitIsWrittenOnlyWhenSet) {
  User user;
  ASSERT_TRUE(save_preferences({"/g", 20}, user.folders()));
  EXPECT_EQ(read_file(user.file),
            "{\n  \"install_directory\": \"/g\",\n  \"download_limit_mib_per_second\": 20\n}");
  auto loaded = load_launcher_preferences(user.folders());
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->download_limit_mib, 20u);
  // Saving 0 drops the member instead of writing a zero, so nothing of the earlier 20 is left in
  // the file.
  ASSERT_TRUE(save_preferences({"/g", 0}, user.folders()));
  EXPECT_EQ(read_file(user.file), "{\n  \"install_directory\": \"/g\"\n}");
}

TEST(PreferencesTest, OnlyARegularFileIsRead) {
  // A folder in the file's place makes an unreadable file: an error and no game folder.
  User user;
  fs::create_directories(user.file);
  auto folder = load_preferences(user.folders());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().text(), "Preferences: Expected a regular file: " + user.file.string());
}

TEST(PreferencesTest, FileIsReadUpToASizeBound) {
  const std::string document = R"({"install_directory": "/g"})";
  struct Case {
    std::size_t padding;  // spaces after the document, which JSON allows
    bool read;
  };
  const std::size_t bound = 65536;
  // The document takes 27 bytes, so 65509 spaces fill the file to exactly 65536 bytes, which is
  // still read. One more space makes 65537, which is refused.
  const Case cases[] = {{bound - document.size(), true},
                        {bound - document.size() + 1, false},
                        {std::size_t{1} << 20, false}};
  for (const Case& c : cases) {
    User user;
    write_file(user.file, document + std::string(c.padding, ' '));
    auto folder = load_preferences(user.folders());
    if (c.read) {
      ASSERT_TRUE(folder) << folder.error().text();
      EXPECT_EQ(*folder, "/g");
    } else {
      ASSERT_FALSE(folder) << c.padding;
      EXPECT_EQ(folder.error().text(),
                "Preferences: File is larger than 65536 bytes: " + user.file.string());
    }
  }
  // A huge sparse file is refused by its size, never read.
  User user;
  // The valid document at the start makes sure that the size alone causes the refusal.
  write_file(user.file, document);
  fs::resize_file(user.file, std::uintmax_t{1} << 30);
  auto folder = load_preferences(user.folders());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().text(),
            "Preferences: File is larger than 65536 bytes: " + user.file.string());
}

TEST(PreferencesTest, FileWhereAFolderShouldBeCountsAsNoFile) {
  User user;
  // A plain file stands where the config folder would be, so the preferences file cannot exist
  // below it. That counts as absent, not as a failed read.
  write_file(user.roaming / "Brimhold", "a file, not a folder");
  auto folder = load_preferences(user.folders());
  ASSERT_TRUE(folder) << folder.error().text();
  EXPECT_EQ(*folder, user.default_folder);
}

TEST(PreferencesTest, MissingKnownFoldersAreErrors) {
  User user;
  const KnownFolderQuery no_roaming = [&] { return KnownFolders{std::nullopt, user.local}; };
  const KnownFolderQuery no_local = [&] { return KnownFolders{user.roaming, std::nullopt}; };
  // Either folder missing is enough to fail both loading and saving, although the preferences file
  // itself lives under the roaming one.
  for (const KnownFolderQuery& folders : {no_roaming, no_local}) {
    auto loaded = load_preferences(folders);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().text(),
              "Preferences: Windows did not provide a local application-data folder.");
    auto saved = save_preferences({"/games"}, folders);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().text(), "Windows did not provide a local application-data folder.");
  }
  // The failed saves must not have created the folder either.
  EXPECT_FALSE(fs::exists(user.roaming));

  // The folders are asked again for the default, and may be gone by then.
  int asked = 0;
  // The first call answers with both folders, later ones without the local folder. The count of 2
  // shows that loading asks once to find the file and once more for the default folder.
  const KnownFolderQuery vanishing = [&]() -> KnownFolders {
    if (asked++ == 0) {
      return {user.roaming, user.local};
    }
    return {user.roaming, std::nullopt};
  };
  auto loaded = load_preferences(vanishing);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().text(), "Preferences: No local application-data folder is available.");
  EXPECT_EQ(asked, 2);
}

TEST(PreferencesTest, WrittenFormIsExact) {
  struct Case {
    const char* folder;
    const char* text;
  };
  const Case cases[] = {
      {"/home/ada/Games/Brimhold", "{\n  \"install_directory\": \"/home/ada/Games/Brimhold\"\n}"},
      {R"(C:\Games\Brimhold)", "{\n  \"install_directory\": \"C:\\\\Games\\\\Brimhold\"\n}"},
      {"/a \"quoted\"/b", "{\n  \"install_directory\": \"/a \\\"quoted\\\"/b\"\n}"},
      {"/tab\there/new\nline/\x01",
       "{\n  \"install_directory\": \"/tab\\there/new\\nline/\\u0001\"\n}"},
      // Non-ASCII text and slashes are written as they are.
      {"/spiel/\xc3\xbc"
       "ber/\xe2\x9c\x93",
       "{\n  \"install_directory\": \"/spiel/\xc3\xbc"
       "ber/\xe2\x9c\x93\"\n}"},
  };
  // Each folder goes out through a save and comes back through a load, so the escaping has to be
  // undone exactly, not just look right in the file.
  for (const Case& c : cases) {
    User user;
    ASSERT_TRUE(save_preferences({path_from_text(c.folder)}, user.folders())) << c.folder;
    EXPECT_EQ(read_file(user.file), c.text);
    auto loaded = load_preferences(user.folders());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(path_text(*loaded), c.folder);
  }
}

TEST(PreferencesTest, SaveReplacesTheFileAndDropsUnknownMembers) {
  User user;
  write_file(user.file, R"({"theme": "dark", "install_directory": "/old"})");
  // The identity is noted before the save because the new file has the same name, so the path
  // alone could not tell the two apart.
  const auto before = platform::file_identity(user.file);
  ASSERT_TRUE(before && *before);

  ASSERT_TRUE(save_preferences({"/new"}, user.folders()));
  EXPECT_EQ(read_file(user.file), "{\n  \"install_directory\": \"/new\"\n}");
  // A new file took the old one's name: the old text was never overwritten in place.
  const auto after = platform::file_identity(user.file);
  ASSERT_TRUE(after && *after);
  EXPECT_NE(**before, **after);
  // No temporary file is left behind.
  EXPECT_EQ(user.config_entries(), std::vector<std::string>{"preferences.json"});
}

TEST(PreferencesTest, SaveCreatesTheFoldersAndPassesStrayTemporaryFiles) {
  User user;
  // No config folder exists yet, so this save has to create the folders down to the file.
  ASSERT_TRUE(save_preferences({"/first"}, user.folders()));
  // Leftovers of an interrupted earlier save stay where they are and block nothing.
  write_file(user.config / ".tmpAbC123", "half written");
  ASSERT_TRUE(save_preferences({"/second"}, user.folders()));
  EXPECT_EQ(path_text(*load_preferences(user.folders())), "/second");
  auto entries = user.config_entries();
  // A folder listing has no fixed order, so the names are sorted before they are compared; "."
  // comes before "p".
  std::ranges::sort(entries);
  EXPECT_EQ(entries, (std::vector<std::string>{".tmpAbC123", "preferences.json"}));
  EXPECT_EQ(read_file(user.config / ".tmpAbC123"), "half written");
}

TEST(PreferencesTest, FailedSaveLeavesThePreviousFile) {
  // The file's place is taken by a folder with something in it: the move fails and the
  // temporary file goes.
  {
    User user;
    write_file(user.file / "inside", "x");
    auto saved = save_preferences({"/games"}, user.folders());
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().message().starts_with("failed to persist temporary file: "))
        << saved.error().text();
    // The one entry is the folder that blocks the save; a temporary file left behind would show as
    // a second name.
    EXPECT_EQ(user.config_entries(), std::vector<std::string>{"preferences.json"});
    EXPECT_EQ(read_file(user.file / "inside"), "x");
  }
  // The config folder cannot be created.
  {
    User user;
    write_file(user.roaming / "Brimhold", "a file, not a folder");
    auto saved = save_preferences({"/games"}, user.folders());
    ASSERT_FALSE(saved);
    // Unlike loading, saving adds no "Preferences" context, so the chain holds a single message.
    EXPECT_EQ(saved.error().chain().size(), 1U);
    EXPECT_EQ(read_file(user.roaming / "Brimhold"), "a file, not a folder");
  }
}

}  // namespace
}  // namespace brimhold
