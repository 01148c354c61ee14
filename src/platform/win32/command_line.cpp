#include "platform/win32/command_line.hpp"

namespace brimhold::platform {

std::wstring quoted_argument(std::wstring_view argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    return std::wstring(argument);
  }
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      // Each backslash before a quote is doubled, and the quote itself escaped.
      quoted.append(backslashes * 2 + 1, L'\\');
    } else {
      quoted.append(backslashes, L'\\');
    }
    backslashes = 0;
    quoted.push_back(c);
  }
  // Backslashes before the closing quote are doubled so that it stays a closing quote.
  quoted.append(backslashes * 2, L'\\');
  quoted.push_back(L'"');
  return quoted;
}

std::wstring command_line(std::wstring_view program, const std::vector<std::wstring>& arguments) {
  // The program's name is read up to the next quote, without backslash rules.
  std::wstring line = L"\"";
  line.append(program);
  line.push_back(L'"');
  if (!arguments.empty()) {
    line.push_back(L' ');
    line.append(argument_text(arguments));
  }
  return line;
}

std::wstring argument_text(const std::vector<std::wstring>& arguments) {
  std::wstring text;
  for (const std::wstring& argument : arguments) {
    if (!text.empty() || &argument != &arguments.front()) {
      text.push_back(L' ');
    }
    text.append(quoted_argument(argument));
  }
  return text;
}

}  // namespace brimhold::platform
