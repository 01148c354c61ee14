#include "storage/installation_path.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/path_text.hpp"
#include "storage/managed_files.hpp"
#include "storage/utf8_text.hpp"

namespace brimhold {
namespace {

constexpr const char* NOT_ABSOLUTE = "Choose an absolute installation path";
constexpr const char* DOT_COMPONENTS = "Installation path must not contain dot components";
constexpr const char* DRIVE_ROOT = "A drive root cannot be used for installation";
constexpr const char* NOT_LOCAL = "Choose a local disk folder, not a network or device path";
constexpr const char* TOO_LONG = "Choose a shorter installation path (under 150 characters)";
// Every system call would end the path at the first NUL and act on a shorter path than the one
// the other rules passed.
constexpr const char* HAS_NUL = "Installation path must not contain NUL characters";

Status check_no_nul(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) {
    return fail(HAS_NUL);
  }
  return {};
}

bool is_windows_separator(char c) {
  return c == '\\' || c == '/';
}

bool is_ascii_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The components of `text`, empty ones (from repeated or trailing separators) left out.
std::vector<std::string_view> split_components(std::string_view text, bool (*is_separator)(char)) {
  std::vector<std::string_view> components;
  std::size_t start = 0;
  for (std::size_t at = 0; at <= text.size(); ++at) {
    if (at == text.size() || is_separator(text[at])) {
      if (at > start) {
        components.push_back(text.substr(start, at - start));
      }
      start = at + 1;
    }
  }
  return components;
}

bool has_dot_component(const std::vector<std::string_view>& components) {
  return std::ranges::any_of(components, [](std::string_view c) { return c == "." || c == ".."; });
}

Status check_length(std::string_view text) {
  if (utf8_lossy(text).size() >= INSTALL_PATH_LENGTH_LIMIT) {
    return fail(TOO_LONG);
  }
  return {};
}

enum class WindowsPrefix { None, Disk, Network };

// A Windows path split into its prefix, whether a root separator follows the prefix, and the
// rest after it.
struct WindowsPathForm {
  WindowsPrefix prefix = WindowsPrefix::None;
  bool rooted = false;
  std::string_view rest;
};

// The end of the component that starts at `from` (the next separator or the end).
std::size_t component_end(std::string_view text, std::size_t from) {
  while (from < text.size() && !is_windows_separator(text[from])) {
    ++from;
  }
  return from;
}

// Where `count` components starting at `from`, one separator between each, end.
std::size_t after_components(std::string_view text, std::size_t from, int count) {
  std::size_t at = from;
  for (int k = 0; k < count; ++k) {
    if (k > 0) {
      if (at >= text.size()) {
        break;
      }
      ++at;
    }
    at = component_end(text, at);
  }
  return at;
}

WindowsPathForm parse_windows_path(std::string_view text) {
  WindowsPathForm form;
  if (text.size() >= 2 && is_windows_separator(text[0]) && is_windows_separator(text[1])) {
    // "\\?\..." (verbatim), "\\.\device" and "\\server\share": absolute by their form
    // alone, the prefix standing for the root.
    std::size_t end = 0;
    const bool marked = text.size() >= 4 && is_windows_separator(text[3]);
    if (marked && text[2] == '?') {
      const bool unc = text.substr(4, component_end(text, 4) - 4) == "UNC";
      end = after_components(text, 4, unc ? 3 : 1);
    } else if (marked && text[2] == '.') {
      end = after_components(text, 4, 1);
    } else {
      end = after_components(text, 2, 2);
    }
    form.prefix = WindowsPrefix::Network;
    form.rooted = true;
    form.rest = text.substr(end);
    return form;
  }
  if (text.size() >= 2 && is_ascii_letter(text[0]) && text[1] == ':') {
    form.prefix = WindowsPrefix::Disk;
    form.rooted = text.size() >= 3 && is_windows_separator(text[2]);
    form.rest = text.substr(2);
    return form;
  }
  form.rooted = !text.empty() && is_windows_separator(text[0]);
  form.rest = text;
  return form;
}

bool is_posix_separator(char c) {
  return c == '/';
}

// The same rules for a POSIX path: absolute from "/", no dot component, not "/" itself.
Status validate_posix_installation_path_form(std::string_view text) {
  if (auto checked = check_no_nul(text); !checked) {
    return checked;
  }
  if (text.empty() || text.front() != '/') {
    return fail(NOT_ABSOLUTE);
  }
  const auto components = split_components(text, is_posix_separator);
  if (has_dot_component(components)) {
    return fail(DOT_COMPONENTS);
  }
  if (components.empty()) {
    return fail(DRIVE_ROOT);
  }
  return check_length(text);
}

}  // namespace

Status validate_windows_installation_path_form(std::string_view path) {
  if (auto checked = check_no_nul(path); !checked) {
    return checked;
  }
  const WindowsPathForm form = parse_windows_path(path);
  if (form.prefix == WindowsPrefix::None || !form.rooted) {
    return fail(NOT_ABSOLUTE);
  }
  const auto components = split_components(form.rest, is_windows_separator);
  if (has_dot_component(components)) {
    return fail(DOT_COMPONENTS);
  }
  if (components.empty()) {
    return fail(DRIVE_ROOT);
  }
  if (form.prefix != WindowsPrefix::Disk) {
    return fail(NOT_LOCAL);
  }
  return check_length(path);
}

Result<std::filesystem::path> validate_installation_path(const std::filesystem::path& path) {
  // The rules of the system's own path form, on the path's text as the system holds it.
  const std::string text = platform::path_text(path);
  Status form = platform::native_path_form() == platform::PathForm::Windows
                    ? validate_windows_installation_path_form(text)
                    : validate_posix_installation_path_form(text);
  if (!form) {
    return fail(std::move(form.error()));
  }
  if (auto refused = refuse_links_in_path(path); !refused) {
    return fail(std::move(refused.error()));
  }
  return path;
}

}  // namespace brimhold
