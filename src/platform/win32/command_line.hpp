#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace brimhold::platform {

// One argument written so that the C runtime's and CommandLineToArgvW's parsing give it back
// unchanged: quoted when it is empty or holds a blank, a tab or a quote, with the backslashes
// before a quote (and before the closing quote) doubled.
std::wstring quoted_argument(std::wstring_view argument);

// The whole command line: the program (quoted as a path, which holds no quote) and then each
// argument, separated by single blanks.
std::wstring command_line(std::wstring_view program, const std::vector<std::wstring>& arguments);

// The arguments alone, quoted and separated the same way (the shell's parameters).
std::wstring argument_text(const std::vector<std::wstring>& arguments);

}  // namespace brimhold::platform
