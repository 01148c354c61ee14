/*
 * Runs the built brimhold-publish program in a temporary folder and checks its keygen, sign and
 * verify commands by exit code, output text and the files left behind. keygen writes a key pair,
 * sign wraps a payload in a signed envelope, and verify judges that envelope against the public
 * key's hex digits, so a test needs keys before it signs and an envelope before it can see one
 * accepted. Exit code 0 means success, 1 a refusal whose reason ends standard error, and 2 a wrong
 * command line answered with the usage text.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "harness/program_runner.hpp"
#include "harness/release_fixture.hpp"
#include "harness/temp_dir.hpp"
#include "release/release_limits.hpp"
#include "release/signed_release.hpp"
#include "support/ed25519.hpp"
#include "support/hex.hpp"

namespace brimhold {
namespace {

using testing::ProgramRun;
using testing::read_file;
using testing::ReleaseBuilder;
using testing::TempDir;
using testing::write_file;

// Runs brimhold-publish in `dir` with `args`.
ProgramRun run_publish(const TempDir& dir, const std::vector<std::string>& args) {
  return testing::run_program(testing::built_program("bin/brimhold-publish"), dir.path(), args);
}

class PublishTest : public ::testing::Test {
 protected:
  // Makes keys in dir/keys and returns the public key's hex digits.
  std::string make_keys() {
    ProgramRun keygen = run_publish(dir, {"keygen", "--out", "keys"});
    EXPECT_EQ(keygen.exit_code, 0) << keygen.err;
    std::string public_text = read_file(dir / "keys/publisher.pub");
    EXPECT_TRUE(public_text.ends_with('\n'));
    public_text.pop_back();
    return public_text;
  }

  TempDir dir;
};

TEST_F(PublishTest, KeygenWritesAPrivateSecretAndThePublicKey) {
  // Runs keygen directly rather than through make_keys, because its output is searched for the
  // seed below.
  ProgramRun keygen = run_publish(dir, {"keygen", "--out", "keys"});
  ASSERT_EQ(keygen.exit_code, 0) << keygen.err;

  const std::string public_text = read_file(dir / "keys/publisher.pub");
  ASSERT_EQ(public_text.size(), 65u);
  EXPECT_EQ(public_text.back(), '\n');
  ASSERT_TRUE(decode_sha256_hex(public_text.substr(0, 64)));

  struct stat info {};
  ASSERT_EQ(::stat((dir / "keys/publisher.key").c_str(), &info), 0);
  // The mask drops the file type but keeps the set-id and sticky bits, so exactly owner read and
  // write may be set.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  const std::string secret_text = read_file(dir / "keys/publisher.key");
  // A 32-byte seed and the 32-byte public key make 128 hex digits, plus the line feed.
  ASSERT_EQ(secret_text.size(), 129u);
  EXPECT_EQ(secret_text.back(), '\n');
  // Seed then public key, as hex; the public half is the published key.
  EXPECT_EQ(secret_text.substr(64, 64), public_text.substr(0, 64));
  // The secret seed appears in no output.
  const std::string seed = secret_text.substr(0, 64);
  EXPECT_EQ(keygen.out.find(seed), std::string::npos);
  EXPECT_EQ(keygen.err.find(seed), std::string::npos);
  EXPECT_NE(keygen.out.find(public_text.substr(0, 64)), std::string::npos);
}

TEST_F(PublishTest, KeygenNeverOverwritesAKey) {
  make_keys();
  const std::string secret_before = read_file(dir / "keys/publisher.key");
  ProgramRun again = run_publish(dir, {"keygen", "--out", "keys"});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_EQ(again.last_error_line(),
            "Refusing to overwrite the existing key file keys/publisher.key");
  EXPECT_EQ(read_file(dir / "keys/publisher.key"), secret_before);

  // A public key alone also stops it, and no secret key is left behind.
  write_file(dir / "other/publisher.pub", "kept\n");
  ProgramRun half = run_publish(dir, {"keygen", "--out", "other"});
  EXPECT_EQ(half.exit_code, 1);
  EXPECT_FALSE(std::filesystem::exists(dir / "other/publisher.key"));
  EXPECT_EQ(read_file(dir / "other/publisher.pub"), "kept\n");

  // A link in the secret key's place is not followed.
  std::filesystem::create_directories(dir / "linked");
  // The link's target does not exist. Creating the key through the link would make it appear,
  // which the check on target below would show.
  std::filesystem::create_symlink(dir / "target", dir / "linked/publisher.key");
  ProgramRun linked = run_publish(dir, {"keygen", "--out", "linked"});
  EXPECT_EQ(linked.exit_code, 1);
  EXPECT_FALSE(std::filesystem::exists(dir / "target"));
}

TEST_F(PublishTest, SignThenVerify) {
  const std::string key_hex = make_keys();
  ReleaseBuilder builder("2.1.0");
  // Contents of 4 and 3 bytes, which verify reports as 2 files and 7 installed bytes.
  builder.sequence(12).files({{"brimhold.exe", "game"}, {"data/a.bin", "abc"}});
  const std::string payload = builder.payload();
  write_file(dir / "payload.json", payload);

  ProgramRun sign = run_publish(
      dir, {"sign", "--key", "keys/publisher.key", "payload.json", "--out", "envelope.json"});
  ASSERT_EQ(sign.exit_code, 0) << sign.err;

  ProgramRun verify = run_publish(dir, {"verify", "--key", key_hex, "envelope.json"});
  EXPECT_EQ(verify.exit_code, 0) << verify.err;
  EXPECT_EQ(verify.out, "Release 2.1.0 accepted: sequence 12, 2 files, 7 installed bytes\n");
  EXPECT_EQ(verify.err, "");

  // The envelope carries the payload's exact bytes.
  auto key = decode_sha256_hex(key_hex);
  ASSERT_TRUE(key);
  auto release = read_signed_release(read_file(dir / "envelope.json"), *key, std::nullopt, 0);
  ASSERT_TRUE(release) << release.error().text();
  EXPECT_EQ(release->payload_bytes, payload);
}

TEST_F(PublishTest, VerifyRefusalsEndStandardErrorWithTheErrorText) {
  const std::string key_hex = make_keys();
  const std::uint64_t published = 1'700'000'000;
  // The release is valid for 100 seconds from a fixed moment, so the cases can sit exactly on its
  // edges.
  write_file(dir / "payload.json",
             ReleaseBuilder("1.0").published_at(published).expires_at(published + 100).payload());
  ASSERT_EQ(run_publish(dir, {"sign", "--key", "keys/publisher.key", "payload.json", "--out",
                              "envelope.json"})
                .exit_code,
            0);
  // One byte over the limit. The blanks are no envelope either, so the message about size shows
  // that the size is judged before the content.
  write_file(dir / "large.json", std::string(MAX_RELEASE_METADATA_BYTES + 1, ' '));
  const std::string other_key = testing::TestPublisher().public_key_hex();

  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string last_line;  // of standard error when refused
  };
  // An offset of 99 seconds is accepted and 100 refused, so the expiry moment itself no longer
  // counts as valid. The case with neither --now nor --no-clock uses the real clock, long past the
  // expiry. A clock 601 seconds before publication makes the release count as dated in the future.
  // payload.json is a bare payload, so the envelope reader stops at a field it does not know.
  const Case cases[] = {
      {{"--no-clock", "envelope.json"}, 0, ""},
      {{"--now", std::to_string(published + 99), "envelope.json"}, 0, ""},
      {{"envelope.json"},
       1,
       "Release metadata expired. Connect to the internet and check for a new release"},
      {{"--now", std::to_string(published + 100), "envelope.json"},
       1,
       "Release metadata expired. Connect to the internet and check for a new release"},
      {{"--now", std::to_string(published - 601), "envelope.json"},
       1,
       "Release metadata is dated in the future. Check the computer clock"},
      {{"large.json"}, 1, "Release metadata is too large"},
      {{"payload.json"},
       1,
       "Read signed release envelope: unknown field `schema_version`, expected `payload` or "
       "`signature`"},
      {{"missing.json"}, 1, "Read envelope missing.json: No such file or directory"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"verify", "--key", key_hex};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ProgramRun verify = run_publish(dir, args);
    EXPECT_EQ(verify.exit_code, c.exit_code) << c.args.back() << ": " << verify.err;
    if (c.exit_code == 1) {
      EXPECT_EQ(verify.last_error_line(), c.last_line);
      EXPECT_EQ(verify.out, "");
    }
  }
  // With --no-clock the dates cannot be the reason, which leaves the key. Standard error is
  // compared as a whole here, not just by its last line.
  ProgramRun wrong_key =
      run_publish(dir, {"verify", "--key", other_key, "--no-clock", "envelope.json"});
  EXPECT_EQ(wrong_key.exit_code, 1);
  EXPECT_EQ(wrong_key.err,
            "Release signature is not from the trusted Brimhold publisher: Ed25519 signature "
            "verification failed\n");
}

TEST_F(PublishTest, SignRefusals) {
  make_keys();
  write_file(dir / "large.json", std::string(MAX_RELEASE_PAYLOAD_BYTES + 1, ' '));
  ProgramRun large =
      run_publish(dir, {"sign", "--key", "keys/publisher.key", "large.json", "--out", "e"});
  EXPECT_EQ(large.exit_code, 1);
  EXPECT_EQ(large.last_error_line(), "Release payload is too large");
  EXPECT_FALSE(std::filesystem::exists(dir / "e"));

  std::string corrupted = read_file(dir / "keys/publisher.key");
  // Index 100 lies in the public half, digits 64 to 127. Putting 0 or 1 there keeps the file well
  // formed and the seed intact, so the refusal comes from the mismatch of the halves and not from
  // the format.
  corrupted[100] = corrupted[100] == '0' ? '1' : '0';
  write_file(dir / "bad.key", corrupted);
  write_file(dir / "payload.json", "{}");
  ProgramRun bad = run_publish(dir, {"sign", "--key", "bad.key", "payload.json", "--out", "e"});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_EQ(bad.last_error_line(),
            "Read secret key file bad.key: Ed25519 secret key does not match its public half");

  write_file(dir / "short.key", "abcd\n");
  ProgramRun short_key =
      run_publish(dir, {"sign", "--key", "short.key", "payload.json", "--out", "e"});
  EXPECT_EQ(short_key.exit_code, 1);
  EXPECT_EQ(short_key.last_error_line(),
            "Read secret key file short.key: Expected 128 lowercase hexadecimal digits and a line "
            "feed");
}

TEST_F(PublishTest, WrongCommandLinesAreUsageErrors) {
  // Well formed, so the cases that use it fail for their other arguments.
  const std::string key = std::string(64, 'a');
  // Numbers must be plain decimal digits within 64 bits: -1, +5 and soon are refused, as is
  // 18446744073709551616, which is 2 to the power of 64 and one more than the largest value. Key
  // digits must be lowercase, and --now and --no-clock exclude each other.
  const std::vector<std::string> wrong[] = {
      {},
      {"launch"},
      {"keygen"},
      {"sign", "payload.json", "--out", "e"},
      {"verify", "e"},
      {"verify", "--key", "ABC", "e"},
      {"verify", "--key", std::string(64, 'A'), "e"},
      {"verify", "--key", key, "--now", "5", "--no-clock", "e"},
      {"verify", "--key", key, "--now", "-1", "e"},
      {"verify", "--key", key, "--now", "soon", "e"},
      {"verify", "--key", key, "--now", "+5", "e"},
      {"verify", "--key", key, "--now", "18446744073709551616", "e"},
      {"verify", "--key", key, "e", "extra"},
  };
  for (const auto& args : wrong) {
    ProgramRun run = run_publish(dir, args);
    // No file e exists, so a verify that got past its arguments would fail on reading it with exit
    // code 1. Code 2 therefore shows that the command line itself was refused.
    EXPECT_EQ(run.exit_code, 2) << (args.empty() ? "(none)" : args.back());
    EXPECT_NE(run.err.find("Usage:"), std::string::npos) << run.err;
  }
  // Help that was asked for goes to standard output and counts as success, unlike the usage text
  // after an error.
  ProgramRun help = run_publish(dir, {"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("verify"), std::string::npos);
}

}  // namespace
}  // namespace brimhold
