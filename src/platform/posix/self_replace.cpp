/*
 * Tells a packaged launcher from a portable one by its path, unpacks an archive through a tar
 * child process, and swaps two folders in one step. The functions share no state, and failures
 * come back as a Status.
 */
#include "platform/self_replace.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cerrno>

#include "platform/process.hpp"
#include "support/system_error.hpp"

namespace brimhold::platform {

LauncherInstallation launcher_installation(const std::filesystem::path& launcher_executable) {
  // The Debian package puts the launcher below /usr/lib; nothing the player unpacks lives there.
  const auto text = launcher_executable.lexically_normal().string();
  // Purely textual, links are not followed: "/opt/../usr/lib/x" normalizes to "/usr/lib/x" and
  // counts as packaged.
  return text.starts_with("/usr/") ? LauncherInstallation::SystemPackage
                                   : LauncherInstallation::PortableFolder;
}

Status unpack_portable_archive(const std::filesystem::path& archive,
                               const std::filesystem::path& folder) {
  SpawnRequest request;
  request.program = "tar";
  // The folder must already exist. Stripping one component turns "top/bin/x" into "bin/x" inside
  // it; --force-local keeps a colon in the archive's name from being read as a remote host.
  request.arguments = {"--extract",
                       "--gzip",
                       "--file",
                       archive.string(),
                       "--directory",
                       folder.string(),
                       "--strip-components",
                       "1",
                       "--no-same-owner",
                       "--delay-directory-restore",
                       "--force-local"};
  request.standard_input = StandardInput::Null;
  auto tar = spawn(request);
  if (!tar) {
    return fail(std::move(tar.error()).context("Start tar"));
  }
  auto status = tar->wait();
  if (!status) {
    return fail(std::move(status.error()).context("Wait for tar"));
  }
  if (!status->success()) {
    return fail(fmt::format("tar ended with {}", exit_status_text(*status)));
  }
  return {};
}

Status exchange_folders(const std::filesystem::path& a, const std::filesystem::path& b) {
  // Atomic, so neither name is ever missing; both must exist on the same mounted file system.
  if (::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0) {
    return fail(system_error());
  }
  return {};
}

}  // namespace brimhold::platform
