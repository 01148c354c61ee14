/*
 * Runs install_release on a worker thread while the calling thread drains its progress channel
 * into a PipelineRun. The optional callback sees each update on the calling thread and can set the
 * pause flag that the worker shares through its ProgressSink. The worker's status may be read only
 * after the join.
 */
#include "pipeline_run.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "install/install_release.hpp"

namespace brimhold::testing {

std::vector<std::string> PipelineRun::texts() const {
  std::vector<std::string> texts;
  for (const ProgressUpdate& update : updates) {
    if (texts.empty() || texts.back() != update.text) {
      texts.push_back(update.text);
    }
  }
  return texts;
}

std::size_t PipelineRun::count(const std::string& text) const {
  return static_cast<std::size_t>(std::ranges::count(updates, text, &ProgressUpdate::text));
}

PipelineRun run_pipeline(const LauncherContext& context, const std::string& envelope, bool repair,
                         const std::function<bool(const ProgressUpdate&)>& pause_when) {
  auto [sender, receiver] = Channel<ProgressUpdate>::make();
  auto pause_requested = std::make_shared<std::atomic<bool>>(false);
  const ProgressSink sink(std::move(sender), pause_requested);
  PipelineRun run;
  std::atomic<bool> done = false;
  std::thread worker([&] {
    run.status = install_release(context, envelope, sink, repair);
    done = true;
  });
  const auto take_waiting = [&] {
    while (auto update = receiver.try_receive()) {
      if (pause_when && pause_when(*update)) {
        // The flag is never cleared again, so one true answer is enough to ask for the pause.
        pause_requested->store(true);
      }
      run.updates.push_back(std::move(*update));
    }
  };
  while (!done) {
    take_waiting();
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  worker.join();
  // The worker may have sent its last updates after the loop's final look at the channel; without
  // this second pass they would be missing from the result.
  take_waiting();
  return run;
}

}  // namespace brimhold::testing
