#include "install/engine_runner.hpp"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "engine/apply/start_point.hpp"
#include "platform/directories.hpp"
#include "platform/file.hpp"
#include "platform/path_text.hpp"
#include "platform/process.hpp"
#include "storage/installation_layout.hpp"
#include "storage/managed_files.hpp"
#include "storage/remove_managed_directory.hpp"

namespace brimhold {
namespace {

// The engine's command line after its own path: each path is one argument, in this order.
std::vector<std::string> engine_arguments(const std::filesystem::path& package,
                                          const std::filesystem::path& signature,
                                          const std::filesystem::path& work,
                                          const std::filesystem::path& new_tree,
                                          const std::filesystem::path& old_tree) {
  // The package and the old tree come last and carry no flag, so their position alone tells them
  // apart.
  return {
      "apply",
      "--staging-dir",
      platform::path_text(work),
      "--dir",
      platform::path_text(new_tree),
      "--signature",
      platform::path_text(signature),
      platform::path_text(package),
      platform::path_text(old_tree),
  };
}

Status prepare_checkpoint_directory(const std::filesystem::path& work) {
  // The path is checked before folders are made, so that a link in it cannot send them elsewhere.
  // The tree check at the end covers what an earlier run left inside.
  if (auto refused = refuse_links_in_path(work); !refused) {
    return refused;
  }
  if (auto made = platform::make_directories(work); !made) {
    return fail(std::move(made.error()).context("Create update checkpoint directory"));
  }
  return check_tree_for_links(work);
}

// Empties the staging area, keeping its layout: the empty old tree of a full build and the
// checkpoint folder. The journal still names it.
Status restart_staging(const LauncherContext& context, const std::filesystem::path& work) {
  const std::filesystem::path& root = context.install_root;
  if (auto removed = remove_managed_directory(root, root / STAGING_DIRECTORY); !removed) {
    return removed;
  }
  if (auto made = platform::make_directories(root / STAGING_EMPTY_DIRECTORY); !made) {
    return made;
  }
  return prepare_checkpoint_directory(work);
}

}  // namespace

Status verify_update_engine(const LauncherContext& context) {
  return verify_update_engine(context.engine_path, context.engine_sha256);
}

Status verify_update_engine(const std::filesystem::path& engine, const std::string& engine_sha256) {
  if (auto refused = refuse_links_in_path(engine); !refused) {
    return refused;
  }
  auto digest = sha256_file(engine);
  if (!digest) {
    return fail(std::move(digest.error()));
  }
  // This is a plain text comparison, so both digests must use the same letter case.
  if (*digest != engine_sha256) {
    return fail("The bundled update engine is missing or modified. Reinstall the launcher");
  }
  return {};
}

namespace {

// One run of the engine, its output replacing `butler.log`.
Result<platform::ExitStatus> run_engine_once(const LauncherContext& context,
                                             const std::vector<std::string>& arguments,
                                             const std::filesystem::path& log_path) {
  if (auto refused = refuse_links_in_path(log_path); !refused) {
    return fail(std::move(refused.error()));
  }
  auto output_log = platform::create_for_writing(log_path);
  if (!output_log) {
    return fail(std::move(output_log.error())
                    .context(fmt::format("Create the update engine's log {}",
                                         platform::path_text(log_path))));
  }
  auto error_log = output_log->duplicate();
  if (!error_log) {
    return fail(std::move(error_log.error()));
  }

  platform::SpawnRequest request;
  request.program = context.engine_path;
  request.arguments = arguments;
  request.working_directory = context.install_root;
  request.standard_input = platform::StandardInput::Null;
  request.standard_output = &*output_log;
  request.standard_error = &*error_log;
  // Detached from any terminal of the launcher, the way a windowless child runs.
  request.new_session = true;
  // An engine left running after the launcher ends would go on writing `staging` under the
  // next operation's lock.
  request.end_with_parent = true;
  auto engine = platform::spawn(request);
  if (!engine) {
    return fail(std::move(engine.error()).context("Run bundled update engine"));
  }
  auto status = engine->wait();
  if (!status) {
    return fail(std::move(status.error()).context("Run bundled update engine"));
  }
  return *status;
}

}  // namespace

Status run_update_engine(const LauncherContext& context, const std::filesystem::path& package,
                         const std::filesystem::path& signature, const std::filesystem::path& work,
                         const std::filesystem::path& new_tree,
                         const std::filesystem::path& old_tree) {
  if (auto prepared = prepare_checkpoint_directory(work); !prepared) {
    return prepared;
  }
  const std::filesystem::path log_path = context.install_root / ENGINE_LOG_NAME;
  const auto arguments = engine_arguments(package, signature, work, new_tree, old_tree);
  auto status = run_engine_once(context, arguments, log_path);
  if (status && *status == platform::ExitStatus{platform::ExitStatus::Kind::Exited,
                                                engine::UNKNOWN_OUTPUT_EXIT_CODE}) {
    // The engine cannot tell what the staged tree holds (its checkpoint was lost): the staging
    // area is the launcher's own work, so it is started afresh instead of being refused on every
    // later run.
    if (auto restarted = restart_staging(context, work); !restarted) {
      return fail(std::move(restarted.error()).context("Start the staged game files afresh"));
    }
    status = run_engine_once(context, arguments, log_path);
  }
  if (!status) {
    return fail(std::move(status.error()));
  }
  if (status->success()) {
    return {};
  }
  Error failure(fmt::format(
      "The update engine could not complete the install ({}). Retry to resume; details: {}",
      platform::exit_status_text(*status), platform::path_text(log_path)));
  if (status->kind == platform::ExitStatus::Kind::Exited &&
      status->code == ENGINE_FOUND_ANOTHER_BASE) {
    return fail(std::move(failure).with_cause(ENGINE_FOUND_ANOTHER_BASE));
  }
  return fail(std::move(failure));
}

}  // namespace brimhold
