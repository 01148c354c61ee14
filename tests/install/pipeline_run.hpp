#pragma once

#include <functional>
#include <string>
#include <vector>

#include "context/launcher_context.hpp"
#include "support/error.hpp"
#include "support/progress.hpp"

namespace brimhold::testing {

// One install_release run on a worker thread, as the launcher's interface starts it.
struct PipelineRun {
  Status status;
  std::vector<ProgressUpdate> updates;

  // The stage texts in order, each run of equal texts once.
  std::vector<std::string> texts() const;
  // How many updates carry `text`.
  std::size_t count(const std::string& text) const;
};

// Runs install_release to its end. `pause_when` sees every update as it arrives; when it
// answers true, the run's pause flag is set.
PipelineRun run_pipeline(const LauncherContext& context, const std::string& envelope, bool repair,
                         const std::function<bool(const ProgressUpdate&)>& pause_when = {});

}  // namespace brimhold::testing
