// read_signed_release on the largest release the limits allow, against its named peers in the
// same run: parsing the same payload alone with nlohmann-json, plus the Ed25519 check alone with
// libsodium. The target is read_signed_release <= 1.5 x (parse + verify).

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sodium.h>

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "release/release_limits.hpp"
#include "release/signed_release.hpp"
#include "support/base64.hpp"
#include "support/ed25519.hpp"
#include "support/sha256.hpp"

namespace {

using namespace brimhold;

// A fixed clock, in Unix seconds. The release is published 60 s before it and expires 86400 s
// after it, so the validity check gives the same answer whenever the benchmark runs.
constexpr std::uint64_t NOW = 1'750'000'000;

// One generated release in the two forms the benchmarks need: `payload` is the raw JSON that is
// parsed and verified alone, `envelope` holds the same payload and its signature in base64 for
// read_signed_release.
struct SignedRelease {
  std::string payload;
  std::string envelope;
  Ed25519PublicKey key{};
  Ed25519Signature signature{};
  std::size_t files = 0;
};

std::string file_entry(const std::string& path, std::uint64_t bytes) {
  // The digest is taken from the path, not from any file contents. That gives each path a
  // well-formed digest of its own without a file on disk.
  return fmt::format(R"({{"path":"{}","bytes":{},"sha256":"{}"}})", path, bytes, sha256_hex(path));
}

// The path of file `index`: `depth` folders deep, or a bare short name when depth is 0.
std::string file_path(std::size_t index, int depth) {
  std::string path;
  for (int level = 0; level < depth; ++level) {
    // Each level uses the next two bits of the index, so a folder has at most four subfolders.
    // Index 27 at depth 3 gives Level0-folder-03/Level1-folder-02/Level2-folder-01/. The file name
    // carries the whole index, which keeps paths unique even where folders repeat.
    path += fmt::format("Level{}-folder-{:02}/", level, (index >> (2 * level)) % 4);
  }
  return path + fmt::format("file-{:06}.dat", index);
}

// A valid release whose payload is as close to the payload limit as whole file entries allow.
SignedRelease make_release(int depth) {
  const std::string version = "1.0.0";
  const std::string dir = "/downloads/launcher-content/" + version + "/";
  const auto artifact = [&](const std::string& name) {
    return fmt::format(R"({{"path":"{}","bytes":1000,"sha256":"{}"}})", dir + name,
                       sha256_hex(name));
  };
  // The payload is built in pieces because installed_bytes is known only after the files are
  // chosen. Both `head` and the installed_bytes member end in a comma, so `tail` can follow
  // directly.
  std::string head =
      fmt::format(R"({{"schema_version":1,"channel":"playtest","sequence":9,"published_at":{},)"
                  R"("expires_at":{},"version":"{}","protocol_version":41,)",
                  NOW - 60, NOW + 86400, version);
  std::string tail = R"("full":)" + artifact("full.pwr") + R"(,"signature":)" +
                     artifact("full.pwr.sig") + R"(,"patches":[)";
  for (int i = 0; i < 32; ++i) {
    tail += fmt::format(R"({}{{"from_version":"0.{}","patch":{}}})", i == 0 ? "" : ",", i,
                        artifact(fmt::format("0.{}.pwr", i)));
  }
  tail += R"(],"files":[)";

  // The first entry has no leading comma, while those added in the loop bring their own. The count
  // and the installed size therefore start at 1 for this one-byte file.
  std::string files = file_entry("brimhold.exe", 1);
  std::uint64_t installed = 1;
  std::size_t count = 1;
  // Room for the installed_bytes member and the closing brackets.
  const std::size_t budget = MAX_RELEASE_PAYLOAD_BYTES - head.size() - tail.size() - 40;
  // Ends at the file limit or the byte budget, whichever comes first. Of the 40 bytes held back,
  // the installed_bytes member and the closing brackets take 21 besides the number, which leaves
  // room for 19 digits.
  while (count < MAX_RELEASE_FILES) {
    const std::uint64_t bytes = 1000 + count;
    const std::string entry = fmt::format(",{}", file_entry(file_path(count, depth), bytes));
    // Tested before appending, so the payload stays within the budget; the first entry that does
    // not fit ends the list.
    if (files.size() + entry.size() > budget) {
      break;
    }
    files += entry;
    installed += bytes;
    ++count;
  }
  SignedRelease release;
  release.payload = head + fmt::format(R"("installed_bytes":{},)", installed) + tail + files + "]}";
  std::array<std::uint8_t, 32> seed{};
  // A constant seed gives the same key pair in every run.
  seed.fill(7);
  const auto secret = Ed25519SecretKey::from_seed(seed);
  release.key = secret.public_key();
  // The signature covers the raw payload bytes, not their base64 form, which is why BM_VerifyOnly
  // can check it against `payload` directly.
  release.signature = secret.sign(release.payload);
  release.envelope = fmt::format(R"({{"payload":"{}","signature":"{}"}})",
                                 encode_base64(release.payload), encode_base64(release.signature));
  release.files = count;
  return release;
}

// Builds each release once, on first use, and keeps it for the later benchmarks. The returned
// reference stays valid because inserting into a std::map does not move its other elements.
const SignedRelease& release_of(int depth) {
  static std::map<int, SignedRelease> releases;
  auto [it, made] = releases.try_emplace(depth);
  if (made) {
    it->second = make_release(depth);
    // Checked once before any timing: a refused release would make the benchmark measure an early
    // exit instead of a full read, so the program aborts.
    auto checked = read_signed_release(it->second.envelope, it->second.key, NOW, 0);
    if (!checked) {
      fmt::print(stderr, "benchmark release refused: {}\n", checked.error().text());
      std::abort();
    }
  }
  return it->second;
}

void describe(benchmark::State& state, const SignedRelease& release) {
  state.counters["files"] = static_cast<double>(release.files);
  state.counters["payload_bytes"] = static_cast<double>(release.payload.size());
}

void BM_ReadSignedRelease(benchmark::State& state) {
  // Fetched outside the timed loop, so that generating and checking the release is not counted.
  const auto& release = release_of(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto read = read_signed_release(release.envelope, release.key, NOW, 0);
    benchmark::DoNotOptimize(read);
  }
  describe(state, release);
}

void BM_ParseOnly(benchmark::State& state) {
  const auto& release = release_of(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // Works on the payload already decoded, so base64 is not part of this figure.
    auto parsed = nlohmann::json::parse(release.payload);
    benchmark::DoNotOptimize(parsed);
  }
  describe(state, release);
}

void BM_VerifyOnly(benchmark::State& state) {
  const auto& release = release_of(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    int verified = crypto_sign_verify_detached(
        release.signature.data(), reinterpret_cast<const unsigned char*>(release.payload.data()),
        release.payload.size(), release.key.data());
    benchmark::DoNotOptimize(verified);
  }
  describe(state, release);
}

// Depth 8: the largest payload with deep paths; depth 0: the most files the limit allows.
BENCHMARK(BM_ReadSignedRelease)->Arg(8)->Arg(0)->Unit(benchmark::kMillisecond);
// The three benchmarks need the same arguments, because the reporter pairs them by name and depth,
// such as "BM_ParseOnly/8".
BENCHMARK(BM_ParseOnly)->Arg(8)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VerifyOnly)->Arg(8)->Arg(0)->Unit(benchmark::kMillisecond);

// Prints the usual table, then read_signed_release against parse + verify for each release, in
// CPU time (steadier than wall time on a shared machine) and in wall time. With repetitions the
// medians are compared.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type == Run::RT_Iteration || median) {
        Times& times = times_[run.run_name.str()];
        // A median replaces whatever is stored and is not overwritten by a single run afterwards.
        // Without repetitions there is no median, and the plain run is used.
        if (median || !times.median) {
          times = {run.GetAdjustedCPUTime(), run.GetAdjustedRealTime(), median};
        }
      }
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const char* depth : {"8", "0"}) {
      const auto times = [&](const char* name) {
        auto it = times_.find(fmt::format("{}/{}", name, depth));
        // A benchmark left out by a filter yields zero times, and the check below then skips the
        // ratio for that depth.
        return it == times_.end() ? Times{} : it->second;
      };
      const Times read = times("BM_ReadSignedRelease");
      const Times parse = times("BM_ParseOnly");
      const Times verify = times("BM_VerifyOnly");
      // Also keeps the CPU ratio from dividing by zero. With read 12 ms, parse 7 ms and verify 3
      // ms the ratio is 12 / 10 = 1.20.
      if (read.cpu > 0 && parse.cpu > 0 && verify.cpu > 0) {
        fmt::print(
            "release depth {}: read_signed_release {:.2f} ms, parse {:.2f} ms + verify {:.2f} ms "
            "= {:.2f} ms, ratio {:.2f} (CPU time; wall time ratio {:.2f}); target <= 1.50\n",
            depth, read.cpu, parse.cpu, verify.cpu, parse.cpu + verify.cpu,
            read.cpu / (parse.cpu + verify.cpu), read.real / (parse.real + verify.real));
      }
    }
  }

 private:
  struct Times {
    double cpu = 0;
    double real = 0;
    bool median = false;
  };
  std::map<std::string, Times> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Initialize removes the flags it knows from argv, so whatever is left here is a mistake on the
  // command line.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
