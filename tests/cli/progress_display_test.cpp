// The progress line as each kind of output shows it: redrawn in place on a terminal, erased with
// an escape sequence where the terminal understands one and covered with blanks where it does
// not (an older Windows console), and one plain line per stage elsewhere.
#include "cli/progress_display.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

namespace brimhold::cli {
namespace {

struct CloseFile {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// What `display` wrote to its file.
std::string written(std::FILE* file) {
  std::fflush(file);
  std::rewind(file);
  std::string text;
  char buffer[1024];
  while (std::size_t count = std::fread(buffer, 1, sizeof buffer, file)) {
    text.append(buffer, count);
  }
  return text;
}

TEST(ProgressDisplayTest, EachKindOfOutputShowsTheStagesItsWay) {
  struct Case {
    const char* what;
    platform::StandardOutputTerminal terminal;
    std::string expected;
  };
  const Case cases[] = {
      {"a file or a pipe",
       {.is_terminal = false, .escape_sequences = false},
       "Checking files\nOK\n"},
      {"a terminal with escape sequences",
       {.is_terminal = true, .escape_sequences = true},
       "\r\033[2KChecking files\r\033[2KOK\n"},
      {"a console without them",
       {.is_terminal = true, .escape_sequences = false},
       "\rChecking files\rOK            \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::unique_ptr<std::FILE, CloseFile> file(std::tmpfile());
    ASSERT_NE(file, nullptr);
    ProgressDisplay display(file.get(), c.terminal);
    const auto now = Clock::now();
    display.update({.text = "Checking files", .done = 0, .total = 0}, now);
    display.draw();
    display.update({.text = "OK", .done = 0, .total = 0, .stage = ProgressStage::Verifying}, now);
    display.finish();
    EXPECT_EQ(written(file.get()), c.expected);
  }
}

}  // namespace
}  // namespace brimhold::cli
