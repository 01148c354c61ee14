#include "support/json_record.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

namespace brimhold {
namespace {

constexpr std::size_t MAX_MESSAGE_BYTES = 240;
// Strings at least this long may be moved out of the parser's buffer instead of copied.
constexpr std::size_t LONG_STRING_BYTES = 4096;

// Message text from input: printable ASCII stays, every other byte is shown as \xNN.
std::string printable(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7f) {
      shown.push_back(c);
    } else {
      shown += fmt::format("\\x{:02x}", byte);
    }
  }
  return shown;
}

// The parser's message without its exception tag, bounded (it may quote a long token).
std::string parse_message(std::string_view what) {
  if (what.starts_with("[json.exception.")) {
    if (std::size_t close = what.find("] "); close != std::string_view::npos) {
      what.remove_prefix(close + 2);
    }
  }
  std::string message = printable(what);
  if (message.size() > MAX_MESSAGE_BYTES) {
    message.resize(MAX_MESSAGE_BYTES);
    message += "...";
  }
  return message;
}

// Builds the document tree from the parser's events. The members and elements of the open
// containers wait on two shared stacks; a container that closes takes its own off the top into a
// vector of exactly their number, and is then added to its parent like any other value. Each
// container is thus allocated once, at its final size.
class DocumentBuilder {
 public:
  using json = nlohmann::json;

  explicit DocumentBuilder(std::size_t document_bytes) : document_bytes_(document_bytes) {}

  bool null() { return add(JsonValue{nullptr}); }
  bool boolean(bool value) { return add(JsonValue{value}); }
  // The parser reports every integer written with a minus sign here, "-0" included.
  bool number_integer(json::number_integer_t) {
    return add(JsonValue{JsonNumber{JsonNumber::Form::Negative, 0}});
  }
  bool number_unsigned(json::number_unsigned_t value) {
    return add(JsonValue{JsonNumber{JsonNumber::Form::Unsigned, value}});
  }
  // A fraction or exponent, or an integer that does not fit 64 bits.
  bool number_float(json::number_float_t, const std::string& text) {
    JsonNumber::Form form = JsonNumber::Form::FractionOrExponent;
    if (text.find_first_of(".eE") == std::string::npos) {
      form = text.starts_with('-') ? JsonNumber::Form::Negative : JsonNumber::Form::Beyond64Bits;
    }
    return add(JsonValue{JsonNumber{form, 0}});
  }
  // The parser builds every string and member name in one buffer of its own and hands that
  // buffer over. A short string is copied out, so the buffer keeps its room for the strings
  // after it; a long one that fills at least half the buffer is moved out rather than copied
  // (a string never holds more than twice the room it needs).
  bool string(std::string& value) {
    if (value.size() >= LONG_STRING_BYTES && 2 * value.size() >= value.capacity()) {
      return add(JsonValue{std::move(value)});
    }
    return add(JsonValue{std::string(value)});
  }
  bool binary(json::binary_t&) { return false; }  // JSON text has no binary values
  bool start_object(std::size_t) { return open(Kind::Object); }
  // The first name is also the first time the parser's buffer is handed over: it gets room for
  // the longest string the document can hold, so that a long value is read in without the buffer
  // growing (and copying itself) step by step.
  bool key(std::string& name) {
    pending_name_.assign(name);
    if (!buffer_reserved_) {
      name.reserve(document_bytes_);
      buffer_reserved_ = true;
    }
    return true;
  }
  bool end_object() {
    JsonObject object(std::make_move_iterator(members_.begin() + first_of_open()),
                      std::make_move_iterator(members_.end()));
    members_.resize(first_of_open());
    return close(JsonValue{std::move(object)});
  }
  bool start_array(std::size_t) { return open(Kind::Array); }
  bool end_array() {
    JsonArray array(std::make_move_iterator(elements_.begin() + first_of_open()),
                    std::make_move_iterator(elements_.end()));
    elements_.resize(first_of_open());
    return close(JsonValue{std::move(array)});
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    error_ = parse_message(error.what());
    return false;
  }

  JsonValue take_root() { return std::move(root_); }
  const std::string& error() const { return error_; }

 private:
  enum class Kind : std::uint8_t { Object, Array };

  // An open container: where its members or elements start on their stack, and the name it has
  // in its parent (the parser gives the name before the container's own members).
  struct Open {
    Kind kind;
    std::size_t first;
    std::string name;
  };

  // Adds a finished value to the open container (or makes it the root).
  bool add(JsonValue&& value) {
    if (open_.empty()) {
      root_ = std::move(value);
    } else if (open_.back().kind == Kind::Array) {
      elements_.emplace_back(std::move(value));
    } else {
      members_.emplace_back(std::move(pending_name_), std::move(value));
    }
    return true;
  }

  bool open(Kind kind) {
    if (open_.size() >= MAX_JSON_DEPTH) {
      error_ = fmt::format("JSON nesting is deeper than {} levels", MAX_JSON_DEPTH);
      return false;
    }
    const std::size_t first = kind == Kind::Object ? members_.size() : elements_.size();
    open_.push_back(Open{kind, first, std::move(pending_name_)});
    return true;
  }

  std::size_t first_of_open() const { return open_.back().first; }

  bool close(JsonValue&& container) {
    pending_name_ = std::move(open_.back().name);
    open_.pop_back();
    return add(std::move(container));
  }

  std::size_t document_bytes_;
  bool buffer_reserved_ = false;
  JsonValue root_;
  std::vector<Open> open_;
  std::vector<JsonMember> members_;
  std::vector<JsonValue> elements_;
  std::string pending_name_;
  std::string error_;
};

std::string_view kind_name(const JsonValue& value) {
  static constexpr std::string_view NAMES[] = {"null",     "a boolean", "a number",
                                               "a string", "an array",  "an object"};
  return NAMES[value.data.index()];
}

std::string quoted(std::string_view name) {
  return fmt::format("`{}`", printable(name));
}

template <typename Unsigned>
json_detail::ReadStatus read_unsigned(const JsonValue& value, Unsigned& out,
                                      std::string_view expected) {
  using json_detail::ReadFailure;
  const auto* number = std::get_if<JsonNumber>(&value.data);
  if (number == nullptr) {
    return std::unexpected(json_detail::wrong_type(value, expected));
  }
  switch (number->form) {
    case JsonNumber::Form::Unsigned:
      if (number->value > std::numeric_limits<Unsigned>::max()) {
        return std::unexpected(ReadFailure{
            fmt::format("invalid value: {} is out of range, expected {}", number->value, expected),
            ""});
      }
      out = static_cast<Unsigned>(number->value);
      return {};
    case JsonNumber::Form::Negative:
      return std::unexpected(
          ReadFailure{fmt::format("invalid value: a negative number, expected {}", expected), ""});
    case JsonNumber::Form::FractionOrExponent:
      return std::unexpected(ReadFailure{
          fmt::format("invalid value: a number with a fraction or exponent, expected {}", expected),
          ""});
    case JsonNumber::Form::Beyond64Bits:
      break;
  }
  return std::unexpected(ReadFailure{
      fmt::format("invalid value: a number beyond 64 bits is out of range, expected {}", expected),
      ""});
}

}  // namespace

Result<JsonValue> parse_json(std::string_view document) {
  // The parser would skip a byte order mark; a document here holds nothing but its value.
  if (document.starts_with("\xEF\xBB\xBF")) {
    return fail("parse error at line 1, column 1: a byte order mark is not allowed");
  }
  DocumentBuilder builder(document.size());
  bool parsed = false;
  try {
    parsed = nlohmann::json::sax_parse(document.begin(), document.end(), &builder,
                                       nlohmann::json::input_format_t::json, true, false);
  } catch (const nlohmann::json::exception& error) {
    return fail(parse_message(error.what()));
  }
  if (!parsed) {
    return fail(builder.error().empty() ? "parse error" : builder.error());
  }
  // The parser takes a NUL byte for the end of input; after a value it is just another byte.
  if (std::size_t nul = document.find('\0'); nul != std::string_view::npos) {
    const std::string_view before = document.substr(0, nul);
    const std::size_t line = 1 + static_cast<std::size_t>(std::ranges::count(before, '\n'));
    const std::size_t line_start = before.rfind('\n');
    const std::size_t column = line_start == std::string_view::npos ? nul + 1 : nul - line_start;
    return fail(
        fmt::format("parse error at line {}, column {}: unexpected NUL byte; expected end of input",
                    line, column));
  }
  return builder.take_root();
}

namespace json_detail {

ReadStatus read_value(JsonValue& value, std::string& out) {
  auto* text = std::get_if<std::string>(&value.data);
  if (text == nullptr) {
    return std::unexpected(wrong_type(value, "a string"));
  }
  out = std::move(*text);
  return {};
}

ReadStatus read_value(JsonValue& value, std::uint32_t& out) {
  return read_unsigned(value, out, "an unsigned 32-bit integer");
}

ReadStatus read_value(JsonValue& value, std::uint64_t& out) {
  return read_unsigned(value, out, "an unsigned 64-bit integer");
}

ReadStatus read_value(JsonValue& value, bool& out) {
  const auto* flag = std::get_if<bool>(&value.data);
  if (flag == nullptr) {
    return std::unexpected(wrong_type(value, "a boolean"));
  }
  out = *flag;
  return {};
}

ReadFailure wrong_type(const JsonValue& value, std::string_view expected) {
  return {fmt::format("invalid type: {}, expected {}", kind_name(value), expected), ""};
}

ReadFailure unknown_field(std::string_view name, std::span<const std::string_view> expected) {
  std::string listed;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (i > 0) {
      listed += expected.size() == 2 ? " or " : ", ";
    }
    listed += quoted(expected[i]);
  }
  const char* lead = expected.size() > 2 ? "one of " : "";
  return {fmt::format("unknown field {}, expected {}{}", quoted(name), lead, listed), ""};
}

ReadFailure duplicate_field(std::string_view name) {
  return {fmt::format("duplicate field {}", quoted(name)), ""};
}

ReadFailure missing_field(std::string_view name) {
  return {fmt::format("missing field {}", quoted(name)), ""};
}

ReadFailure wrong_length(std::size_t length, std::size_t expected) {
  return {fmt::format("invalid length {}, expected {} elements", length, expected), ""};
}

ReadFailure inside_member(ReadFailure failure, std::string_view name) {
  std::string location = printable(name);
  if (!failure.location.empty()) {
    location += failure.location.starts_with('[') ? "" : ".";
    location += failure.location;
  }
  failure.location = std::move(location);
  return failure;
}

ReadFailure inside_element(ReadFailure failure, std::size_t index) {
  std::string location = fmt::format("[{}]", index);
  if (!failure.location.empty()) {
    location += failure.location.starts_with('[') ? "" : ".";
    location += failure.location;
  }
  failure.location = std::move(location);
  return failure;
}

Error to_error(ReadFailure failure) {
  if (failure.location.empty()) {
    return Error(std::move(failure.reason));
  }
  return Error(fmt::format("{} at `{}`", failure.reason, failure.location));
}

std::size_t find_name(std::span<const std::string_view> names, std::string_view name) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) {
      return i;
    }
  }
  return names.size();
}

}  // namespace json_detail
}  // namespace brimhold
