// A test-only program that runs one installation operation the way the launcher's worker thread
// does, so that tests can kill it with a signal at any moment:
//
//   install_driver install|repair|recover ROOT FEED_URL PUBLISHER_KEY_HEX CA_FILE ENVELOPE_FILE
//
// Every progress update is printed as "P<n> <stage> <done>/<total> <text>" the moment it is
// received; the last line is "OK" or "FAILED <error text>" (exit code 0 or 1).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "context/launcher_context.hpp"
#include "context/operation_lock.hpp"
#include "harness/program_runner.hpp"
#include "install/recovery.hpp"
#include "pipeline_run.hpp"

namespace {

using namespace brimhold;

int finish(const Status& status) {
  if (status) {
    std::printf("OK\n");
    return 0;
  }
  std::printf("FAILED %s\n", status.error().text().c_str());
  return 1;
}

Status recover(const LauncherContext& context) {
  auto lock = acquire_operation_lock(context.install_root);
  if (!lock) {
    return fail(std::move(lock.error()));
  }
  return recover_installation(context);
}

Status install(const LauncherContext& context, const std::string& envelope, bool repair) {
  int count = 0;
  const auto print = [&](const ProgressUpdate& update) {
    std::printf("P%d %d %llu/%llu %s\n", ++count, static_cast<int>(update.stage),
                static_cast<unsigned long long>(update.done),
                static_cast<unsigned long long>(update.total), update.text.c_str());
    std::fflush(stdout);
    return false;
  };
  return testing::run_pipeline(context, envelope, repair, print).status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr,
                 "usage: install_driver install|repair|recover ROOT FEED_URL KEY_HEX CA_FILE "
                 "ENVELOPE_FILE\n");
    return 2;
  }
  const std::string operation = argv[1];
  LauncherSettings settings = compiled_in_settings();
  settings.release_feed_url = argv[3];
  settings.publisher_key_hex = argv[4];
  settings.ca_bundle = argv[5];
  // The driver stands where the launcher would: the update engine is tools/butler beside it.
  // BRIMHOLD_TEST_LAUNCHER, when set, names that launcher (a copy of the build elsewhere).
  const char* launcher = std::getenv("BRIMHOLD_TEST_LAUNCHER");
  auto context =
      build_launcher_context(argv[2], settings,
                             launcher != nullptr ? std::filesystem::path(launcher)
                                                 : testing::built_program("bin/brimhold-launcher"));
  if (!context) {
    return finish(fail(std::move(context.error())));
  }
  if (operation == "recover") {
    return finish(recover(*context));
  }
  std::ifstream file(argv[6], std::ios::binary);
  const std::string envelope{std::istreambuf_iterator<char>(file), {}};
  return finish(install(*context, envelope, operation == "repair"));
}
