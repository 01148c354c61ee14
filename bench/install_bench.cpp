// Times one install_release run the way the launcher's worker runs it and splits it into the
// stages a player sees, by the progress updates that open each stage:
//   install_bench ROOT FEED_URL PUBLISHER_KEY_HEX CA_FILE ENVELOPE_FILE LAUNCHER_FILE [repair]
// ("repair" runs it as the repair action does).
// Prints "stage <name> <seconds>" lines, "total <seconds>", and the peak resident memory of the
// launcher process and of its largest child (the update engine) in MiB, and the bytes the engine
// wrote.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "context/launcher_context.hpp"
#include "install/install_release.hpp"

namespace {

using namespace brimhold;
using Clock = std::chrono::steady_clock;

// The stage a progress update opens, or nullptr when it continues the current one.
const char* stage_of(const ProgressUpdate& update) {
  if (update.stage == ProgressStage::Downloading) {
    return "download";
  }
  if (update.text == "Checking installed files") {
    return "check-installed";
  }
  if (update.text == "Applying incremental update" || update.text == "Installing game files") {
    return "engine";
  }
  if (update.text == "Verifying installed files") {
    return "verify";
  }
  if (update.text == "Finishing installation") {
    return "promotion";
  }
  if (update.text == "Ready to play") {
    return "done";
  }
  return nullptr;
}

double seconds(Clock::duration duration) {
  return std::chrono::duration<double>(duration).count();
}

}  // namespace

int main(int argc, char** argv) {
  const bool repair = argc == 8 && std::string(argv[7]) == "repair";
  if (argc != 7 && !repair) {
    std::fprintf(stderr,
                 "usage: install_bench ROOT FEED_URL KEY_HEX CA_FILE ENVELOPE LAUNCHER [repair]\n");
    return 2;
  }
  LauncherSettings settings = compiled_in_settings();
  settings.release_feed_url = argv[2];
  settings.publisher_key_hex = argv[3];
  settings.ca_bundle = argv[4];
  auto context = build_launcher_context(argv[1], settings, argv[6]);
  if (!context) {
    std::fprintf(stderr, "%s\n", context.error().text().c_str());
    return 1;
  }
  std::ifstream file(argv[5], std::ios::binary);
  const std::string envelope{std::istreambuf_iterator<char>(file), {}};

  auto [sender, receiver] = Channel<ProgressUpdate>::make();
  const ProgressSink sink(std::move(sender), std::make_shared<std::atomic<bool>>(false));
  std::atomic<bool> done = false;
  Status result;
  const Clock::time_point start = Clock::now();
  std::thread worker([&] {
    result = install_release(*context, envelope, sink, repair);
    done = true;
  });

  struct Stage {
    std::string name;
    Clock::time_point began;
  };
  std::vector<Stage> stages = {{"prepare", start}};
  const auto take = [&] {
    while (auto update = receiver.try_receive()) {
      const char* name = stage_of(*update);
      if (name != nullptr && stages.back().name != name) {
        stages.push_back({name, Clock::now()});
      }
    }
  };
  while (!done) {
    take();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  worker.join();
  take();
  const Clock::time_point end = Clock::now();
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().text().c_str());
    return 1;
  }

  // Time per stage name, summed when a stage comes back (a download of two artifacts, each
  // followed by its digest check, counts as download).
  std::vector<std::pair<std::string, double>> totals;
  for (std::size_t i = 0; i + 1 <= stages.size(); ++i) {
    if (stages[i].name == "done") {
      continue;
    }
    const Clock::time_point until = i + 1 < stages.size() ? stages[i + 1].began : end;
    const double spent = seconds(until - stages[i].began);
    auto found = std::ranges::find(totals, stages[i].name, &std::pair<std::string, double>::first);
    if (found == totals.end()) {
      totals.emplace_back(stages[i].name, spent);
    } else {
      found->second += spent;
    }
  }
  for (const auto& [name, spent] : totals) {
    std::printf("stage %s %.2f\n", name.c_str(), spent);
  }
  std::printf("total %.2f\n", seconds(end - start));
  rusage self{};
  rusage children{};
  getrusage(RUSAGE_SELF, &self);
  getrusage(RUSAGE_CHILDREN, &children);
  std::printf("peak-memory launcher %.1f MiB, engine %.1f MiB\n", self.ru_maxrss / 1024.0,
              children.ru_maxrss / 1024.0);
  // What the engine wrote to the disk: the kernel's count of the bytes it sent towards storage
  // (write_bytes of /proc/<pid>/io), which it hands to the waiting parent in 512-byte blocks when
  // the child ends.
  std::printf("engine-write-bytes %lld\n", static_cast<long long>(children.ru_oublock) * 512);
  return 0;
}
