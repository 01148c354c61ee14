/*
 * Checks that the update engine is accepted by its bytes alone, that it is started with the agreed
 * arguments, folder, session and input, and that each way it can fail gives its own message. A
 * shell script takes the engine's place: its digest goes into the installation's context and the
 * same bytes go to the engine path. What the script sees comes back through a record file, what it
 * prints through butler.log, and how it ends through the returned status. Tests that set up
 * several faults in one installation undo each before the next, so that each error has one cause.
 */
#include "install/engine_runner.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "harness/fifo.hpp"
#include "install_fixture.hpp"
#include "support/sha256.hpp"

namespace brimhold {
namespace {

using testing::InstallFixture;
using testing::read_file;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

// The refusal up to the path; the tests append the path of the link itself, not of its target.
constexpr const char* LINK_REFUSED =
    "Symbolic links and reparse points are not allowed in managed paths: ";

// A stand-in update engine: a shell script that records how it was started in `record`, writes
// one line to each output stream and then runs `ending` (an exit or a signal).
std::string stand_in(const fs::path& record, const std::string& output, const std::string& ending) {
  // The first block is redirected as a whole, so the record never mixes with the two lines meant
  // for the log. Field 6 of /proc/PID/stat is the session id, which equals the shell's own pid
  // only in a session leader. `record` and `output` land inside single quotes and so must not
  // contain one. `ending` comes last, so it decides how the script ends.
  return "#!/bin/sh\n"
         "{\n"
         "  printf 'cwd=%s\\n' \"$(pwd -P)\"\n"
         "  printf 'stdin=%s\\n' \"$(readlink /proc/self/fd/0)\"\n"
         "  printf 'session leader=%s\\n' \"$(test \"$(cut -d' ' -f6 /proc/$$/stat)\" = $$ && "
         "echo yes)\"\n"
         "  printf 'environment=%s\\n' \"$BRIMHOLD_ENGINE_TEST_MARK\"\n"
         "  printf 'argc=%s\\n' $#\n"
         "  for argument in \"$@\"; do printf 'arg=%s\\n' \"$argument\"; done\n"
         "} > '" +
         record.string() +
         "'\n"
         "echo 'out: " +
         output +
         "'\n"
         "echo 'err: " +
         output + "' >&2\n" + ending + "\n";
}

// An installation whose launcher folder holds `script` as its update engine, with the context
// expecting exactly that engine.
struct EngineFixture {
  // The digest is taken from the same text that is written to the engine path below; the two must
  // stay equal for verification to pass.
  explicit EngineFixture(const std::string& script)
      : fixture(sha256_hex(script)), engine(fixture.context.engine_path) {
    write_file(engine, script);
    // Without the execute bit the engine could not be started at all, and runs would end in
    // "Permission denied".
    fs::permissions(engine, fs::perms::owner_all);
  }

  // Runs the engine on the usual paths of a full build.
  Status run() {
    const fs::path& root = fixture.root;
    // The last path is the old tree: a full build starts from an empty folder, where an
    // incremental run passes `current`.
    return run_update_engine(fixture.context, root / "cache/full.pwr", root / "cache/full.pwr.sig",
                             root / "staging/work", root / "staging/new", root / "staging/empty");
  }

  // Must stay declared before `engine`: members are initialized in this order, and `engine` is
  // read from this one's context.
  InstallFixture fixture;
  fs::path engine;
};

TEST(VerifyUpdateEngineTest, AcceptsOnlyTheExpectedBytes) {
  const std::string script = "#!/bin/sh\nexit 0\n";
  EngineFixture engine(script);
  ASSERT_EQ(engine.engine, engine.fixture.dir / "launcher/tools/butler");
  EXPECT_TRUE(verify_update_engine(engine.fixture.context));

  std::string changed = script;
  // The last byte is the line break, so this turns "exit 0" into "exit 1". The length stays the
  // same, and only the digest can tell the two apart.
  changed[changed.size() - 2] = '1';
  write_file(engine.engine, changed);
  auto refused = verify_update_engine(engine.fixture.context);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "The bundled update engine is missing or modified. Reinstall the launcher");
}

// These errors come from opening the file, before its bytes are compared, and must not be folded
// into the "missing or modified" message.
TEST(VerifyUpdateEngineTest, MissingLinkedOrFolderEngineKeepsItsOwnError) {
  EngineFixture engine("#!/bin/sh\nexit 0\n");
  const fs::path& path = engine.engine;
  const fs::path& dir = engine.fixture.dir.path();

  fs::remove(path);
  auto missing = verify_update_engine(engine.fixture.context);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "Open " + path.string() + ": No such file or directory");

  fs::create_directory(path);
  auto folder = verify_update_engine(engine.fixture.context);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().text(), "Expected a regular file: " + path.string());

  fs::remove(path);
  // The link's target holds the expected bytes, so its digest would match: the refusal has to come
  // from the link itself.
  write_file(dir / "elsewhere", "#!/bin/sh\nexit 0\n");
  fs::create_symlink(dir / "elsewhere", path);
  auto link = verify_update_engine(engine.fixture.context);
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().text(), LINK_REFUSED + path.string());
}

TEST(RunUpdateEngineTest, StartsTheEngineExactlyAsAgreed) {
  TempDir scratch;  // the record lies outside the installation
  const fs::path record = scratch / "record.txt";
  EngineFixture engine(stand_in(record, "full build", "exit 0"));
  const fs::path& root = engine.fixture.root;
  // Set in the test's own process, so the script sees it only by inheriting the environment. It is
  // unset straight after the run, before an assertion can leave the test, so that it does not
  // reach later tests.
  ASSERT_EQ(::setenv("BRIMHOLD_ENGINE_TEST_MARK", "inherited", 1), 0);

  // An incremental run, with paths holding blanks that must stay single arguments.
  auto ran = run_update_engine(engine.fixture.context, root / "cache/1.0.0 to 1.1.0.pwr",
                               root / "cache/full.pwr.sig", root / "staging/work",
                               root / "staging/new", root / "current");
  ::unsetenv("BRIMHOLD_ENGINE_TEST_MARK");
  ASSERT_TRUE(ran) << ran.error().text();

  // The nine arguments are the command, three options with a value each, the patch and the old
  // tree. Were the patch's path split at its blanks, it would count as three and argc would be 11.
  EXPECT_EQ(read_file(record), "cwd=" + root.string() +
                                   "\n"
                                   "stdin=/dev/null\n"
                                   "session leader=yes\n"
                                   "environment=inherited\n"
                                   "argc=9\n"
                                   "arg=apply\n"
                                   "arg=--staging-dir\n"
                                   "arg=" +
                                   (root / "staging/work").string() +
                                   "\n"
                                   "arg=--dir\n"
                                   "arg=" +
                                   (root / "staging/new").string() +
                                   "\n"
                                   "arg=--signature\n"
                                   "arg=" +
                                   (root / "cache/full.pwr.sig").string() +
                                   "\n"
                                   "arg=" +
                                   (root / "cache/1.0.0 to 1.1.0.pwr").string() +
                                   "\n"
                                   "arg=" +
                                   (root / "current").string() + "\n");
  EXPECT_TRUE(fs::is_directory(root / "staging/work")) << "created with its parent";
  // The script writes its two lines one after the other, so one log shared by both streams holds
  // them in this order.
  EXPECT_EQ(read_file(root / "butler.log"), "out: full build\nerr: full build\n");
}

TEST(RunUpdateEngineTest, FailedRunsNameTheirStatusAndTheLog) {
  struct Case {
    const char* ending;
    const char* status;
    int cause = 0;  // what the pipeline acts on beyond the message
  };
  // `$$` is the script's own shell, so the runner sees a real death by signal, not an exit code of
  // 128 plus the signal's number.
  const Case cases[] = {
      {"exit 2", "exit code: 2"},
      {"exit 255", "exit code: 255"},
      // The old tree is not the patch's base: the pipeline takes the full package.
      {"exit 3", "exit code: 3", ENGINE_FOUND_ANOTHER_BASE},
      {"kill -TERM $$", "signal: 15 (SIGTERM)"},
      {"kill -KILL $$", "signal: 9 (SIGKILL)"},
      {"kill -QUIT $$", "signal: 3 (SIGQUIT)"},
  };
  for (const Case& c : cases) {
    TempDir scratch;
    // The ending doubles as the printed text, so the log of a failed case names that case.
    EngineFixture engine(stand_in(scratch / "record.txt", c.ending, c.ending));
    auto failed = engine.run();
    ASSERT_FALSE(failed) << c.ending;
    EXPECT_EQ(failed.error().text(),
              std::string("The update engine could not complete the install (") + c.status +
                  "). Retry to resume; details: " + (engine.fixture.root / "butler.log").string())
        << c.ending;
    // Only exit code 3 carries a cause; for the other endings it stays 0.
    EXPECT_EQ(failed.error().cause(), c.cause) << c.ending;
    EXPECT_TRUE(fs::is_directory(engine.fixture.root / "staging/work")) << "kept for a retry";
  }
}

TEST(RunUpdateEngineTest, LogHoldsOnlyTheLatestRun) {
  TempDir scratch;
  const fs::path record = scratch / "record.txt";
  EngineFixture engine(stand_in(record, std::string(4096, 'a'), "exit 3"));
  ASSERT_FALSE(engine.run());
  // Each line is "out: " or "err: " (5 bytes), 4096 letters and a line break: 4102 bytes, twice,
  // so 8204. The log is complete although the run failed.
  EXPECT_EQ(fs::file_size(engine.fixture.root / "butler.log"), 2 * (4096 + 6));

  // The same launcher with a new engine build: only its short output remains.
  const std::string second = stand_in(record, "second", "exit 0");
  write_file(engine.engine, second);
  LauncherContext context = engine.fixture.context;
  // The context is a copy with the new script's digest, as the fixture's own still expects the
  // first script.
  context.engine_sha256 = sha256_hex(second);
  const fs::path& root = engine.fixture.root;
  ASSERT_TRUE(run_update_engine(context, root / "cache/full.pwr", root / "cache/full.pwr.sig",
                                root / "staging/work", root / "staging/new",
                                root / "staging/empty"));
  // 24 bytes in place of 8204: had the log been appended to or overwritten without being cut, the
  // long lines would still show.
  EXPECT_EQ(read_file(root / "butler.log"), "out: second\nerr: second\n");
}

TEST(RunUpdateEngineTest, EngineThatCannotStartNamesTheStep) {
  EngineFixture engine("#!/bin/sh\nexit 0\n");
  // No execute bit is left for anyone, so the start is refused even to root.
  fs::permissions(engine.engine, fs::perms::owner_read | fs::perms::owner_write);
  auto refused = engine.run();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "Run bundled update engine: Permission denied");

  fs::remove(engine.engine);
  auto missing = engine.run();
  ASSERT_FALSE(missing);
  // The same missing file gives "Open ..." in verify_update_engine; here the message names the
  // step of starting it.
  EXPECT_EQ(missing.error().text(), "Run bundled update engine: No such file or directory");
}

TEST(RunUpdateEngineTest, CheckpointFolderAndLogAreGuarded) {
  EngineFixture engine("#!/bin/sh\nexit 0\n");
  const fs::path& root = engine.fixture.root;
  const fs::path& dir = engine.fixture.dir.path();

  // A file in the parent's place makes creating staging/work fail with "Not a directory".
  write_file(root / "staging", "a file where the staging folder belongs");
  auto not_created = engine.run();
  ASSERT_FALSE(not_created);
  EXPECT_EQ(not_created.error().text(), "Create update checkpoint directory: Not a directory");
  fs::remove(root / "staging");

  fs::create_directories(root / "staging/work");
  fs::create_directory(dir / "outside");
  // The checkpoint folder is real this time and the link lies within it, so a look at the folder's
  // own path would not find it.
  fs::create_symlink(dir / "outside", root / "staging/work/inside");
  auto inner_link = engine.run();
  ASSERT_FALSE(inner_link);
  EXPECT_EQ(inner_link.error().text(), "Links are not allowed inside the managed installation: " +
                                           (root / "staging/work/inside").string());
  fs::remove(root / "staging/work/inside");

  fs::remove_all(root / "staging");
  // Now a parent of the checkpoint folder is the link. Its target exists, so following it would
  // put the engine's work outside the installation.
  fs::create_symlink(dir / "outside", root / "staging");
  auto outer_link = engine.run();
  ASSERT_FALSE(outer_link);
  EXPECT_EQ(outer_link.error().text(), LINK_REFUSED + (root / "staging").string());
  fs::remove(root / "staging");

  write_file(dir / "elsewhere.log", "not ours");
  fs::create_symlink(dir / "elsewhere.log", root / "butler.log");
  auto log_link = engine.run();
  ASSERT_FALSE(log_link);
  EXPECT_EQ(log_link.error().text(), LINK_REFUSED + (root / "butler.log").string());
  // The refusal must come before the log is opened for writing, or the linked file would already
  // have been emptied.
  EXPECT_EQ(read_file(dir / "elsewhere.log"), "not ours");
  fs::remove(root / "butler.log");

  // A pipe in the log's place would stall the launcher until someone read it.
  {
    testing::Fifo pipe(root / "butler.log");
    auto log_pipe = engine.run();
    ASSERT_FALSE(log_pipe);
    EXPECT_EQ(log_pipe.error().text(),
              "Create the update engine's log " + (root / "butler.log").string() +
                  ": Expected a regular file: " + (root / "butler.log").string());
  }
  fs::remove(root / "butler.log");
  // With every obstacle removed the same installation works again, so none of the refused runs
  // left anything that blocks the next.
  EXPECT_TRUE(engine.run());
}

}  // namespace
}  // namespace brimhold
