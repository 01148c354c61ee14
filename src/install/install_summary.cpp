/*
 * Renders a release as a small JSON text and stores it in the installation root with an atomic
 * write.
 */
#include "install/install_summary.hpp"

#include <nlohmann/json.hpp>

#include "storage/installation_layout.hpp"
#include "storage/managed_files.hpp"

namespace brimhold {

std::string install_summary_text(const Release& release) {
  // ordered_json keeps the order of assignment, so the sorted order of the members rests on these
  // lines.
  nlohmann::ordered_json json;
  json["installed_bytes"] = release.installed_bytes;
  json["schema_version"] = 1;
  json["sequence"] = release.sequence;
  json["version"] = release.version;
  return json.dump(2);
}

Status write_install_summary(const LauncherContext& context, const Release& release) {
  return write_file_atomic(context.install_root / INSTALL_SUMMARY_NAME,
                           install_summary_text(release));
}

}  // namespace brimhold
