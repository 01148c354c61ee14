/*
 * Checks how the configuration and data folders follow the XDG variables and HOME. One test fixes
 * HOME throughout and changes the XDG variables in nested blocks; leaving a block restores them,
 * so no case leaks into the next.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "platform/known_folders.hpp"

namespace brimhold::platform {
namespace {

// Sets or clears an environment variable for one test and puts the old value back.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    // The old value is copied because the setenv or unsetenv below may invalidate getenv's
    // pointer. An empty old_ means the variable was unset, which the destructor must keep apart
    // from one set to nothing.
    if (const char* old = ::getenv(name)) {
      old_ = old;
    }
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedVariable() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(KnownFoldersPosixTest, FollowTheDesktopVariablesWithHomeFallbacks) {
  ScopedVariable home("HOME", "/home/player");
  {
    ScopedVariable config("XDG_CONFIG_HOME", "/custom/config");
    ScopedVariable data("XDG_DATA_HOME", "/custom/data");
    EXPECT_EQ(*roaming_data_folder(), "/custom/config");
    EXPECT_EQ(*local_data_folder(), "/custom/data");
  }
  {
    ScopedVariable config("XDG_CONFIG_HOME", nullptr);
    // A variable set to nothing falls back below HOME just like an unset one.
    ScopedVariable data("XDG_DATA_HOME", "");
    EXPECT_EQ(*roaming_data_folder(), "/home/player/.config");
    EXPECT_EQ(*local_data_folder(), "/home/player/.local/share");
  }
  {
    // A relative value is ignored, not resolved against the working directory.
    ScopedVariable config("XDG_CONFIG_HOME", "relative/config");
    EXPECT_EQ(*roaming_data_folder(), "/home/player/.config");
  }
}

}  // namespace
}  // namespace brimhold::platform
