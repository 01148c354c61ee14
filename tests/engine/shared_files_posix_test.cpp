// How the engine shares unchanged files on each kind of volume: a hard link on ext4, a
// copy-on-write clone on btrfs or XFS, a copy on exFAT (which has no hard links).

#include <gtest/gtest.h>

#include <functional>

#include "engine/shared_files_support.hpp"
#include "harness/mounts.hpp"
#include "harness/temp_dir.hpp"

namespace brimhold::engine {
namespace {

using testing::SharedFilesPatch;
namespace fs = std::filesystem;

TEST(SharedFilesPosix, EachVolumeGetsTheWayItAllows) {
  struct Case {
    const char* volume;
    std::function<brimhold::testing::MountAttempt(const fs::path&)> mount;
    const char* logged;
    bool linked;
  };
  const Case cases[] = {
      {"ext4", nullptr, "Unchanged files are linked to the old tree", true},
      {"btrfs or XFS",
       [](const fs::path& dir) {
         return brimhold::testing::copy_on_write_volume(dir / "cow.img", dir / "cow");
       },
       "Unchanged files are cloned from the old tree", false},
      {"exFAT",
       [](const fs::path& dir) {
         return brimhold::testing::case_insensitive_volume(dir / "exfat.img", dir / "exfat");
       },
       "Unchanged files are copied: the volumes share no files", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.volume);
    brimhold::testing::TempDir dir;
    brimhold::testing::MountAttempt mounted;
    fs::path where = dir.path() / "plain";
    if (c.mount) {
      mounted = c.mount(dir.path());
      if (!mounted.mount) {
        ADD_FAILURE() << "no " << c.volume << " volume: " << mounted.failure;
        continue;
      }
      where = mounted.mount->point() / "game";
    }
    fs::create_directories(where);
    {
      SharedFilesPatch patch(where);
      auto applied = patch.apply();
      ASSERT_TRUE(applied) << applied.error().text();
      EXPECT_TRUE(patch.logged(c.logged));
      EXPECT_EQ(patch.linked("data/kept.pak", "data/kept.pak"), c.linked);
      EXPECT_EQ(patch.linked("data/new/place.bin", "data/moved.bin"), c.linked);
      // Contents only: exFAT shows every file as a program.
      for (const testing::FileSpec& file : SharedFilesPatch::new_files()) {
        EXPECT_EQ(brimhold::testing::read_file(patch.out_path(file.path)), file.content)
            << file.path;
      }
      // A clone is a file of its own: writing the old one leaves it as it was.
      brimhold::testing::write_file(patch.old_path("data/kept.pak"), "played");
      EXPECT_EQ(brimhold::testing::read_file(patch.out_path("data/kept.pak")) == "played",
                c.linked);
    }
  }
}

}  // namespace
}  // namespace brimhold::engine
