/*
 * Settles which package a full build applies and which tree it starts from. The route through
 * fetched frames is tried first; an empty result from it, at whichever step, leads to the whole
 * download. The two outcomes need different old trees, so package and tree are returned together.
 */
#include "install/full_build_package.hpp"

#include "engine/format/signature_file.hpp"
#include "install/fetched_package.hpp"
#include "net/artifact_download.hpp"
#include "storage/installation_layout.hpp"

namespace brimhold {
namespace {

// The fetched package, or nothing when a whole download serves better or is the only way.
Result<std::optional<std::filesystem::path>> fetch_what_differs(
    const LauncherContext& context, const Release& release, const std::optional<KeptFiles>& kept,
    const std::filesystem::path& signature_path, const ProgressSink& sink) {
  if (!kept || kept->kept_bytes == 0) {
    return std::nullopt;
  }
  // Read again here, as the engine reads it: its digest was checked by the download.
  auto signature = engine::read_signature_file(signature_path);
  // An unreadable signature file fails the build; it does not lead to the whole download.
  if (!signature) {
    return fail(std::move(signature.error()).context("Read the release's signature file"));
  }
  const auto plan = plan_fetch(release, *signature, *kept);
  if (!plan || !worth_fetching(*plan, release)) {
    return std::nullopt;
  }
  return make_fetched_package(context, release, *plan, sink);
}

}  // namespace

Result<PackageToApply> obtain_full_build_package(const LauncherContext& context,
                                                 const Release& release,
                                                 const std::optional<KeptFiles>& kept,
                                                 const std::filesystem::path& signature,
                                                 const ProgressSink& sink) {
  auto fetched = fetch_what_differs(context, release, kept, signature, sink);
  if (!fetched) {
    return fail(std::move(fetched.error()));
  }
  // The Result holds the errors, the optional inside it the choice: only an empty optional goes on
  // to download_artifact. Copy entries name installed files, hence `current` as the old tree.
  if (*fetched) {
    return PackageToApply{std::move(**fetched), context.install_root / CURRENT_DIRECTORY};
  }
  auto package = download_artifact(context, release.full, sink);
  if (!package) {
    return fail(std::move(package.error()));
  }
  return PackageToApply{std::move(*package), context.install_root / STAGING_EMPTY_DIRECTORY};
}

}  // namespace brimhold
