#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "support/error.hpp"

// Strict reading of JSON records.
//
// A document is first read as a whole into a JsonValue: exactly one JSON value (RFC 8259), only
// whitespace around it, no byte order mark, nested at most MAX_JSON_DEPTH levels. Records are
// then taken out of that value as their declarations say: every declared member required, a
// member not declared refused (naming it and listing the declared ones) unless the record
// ignores unknown members, a member given twice refused (names compared after unescaping),
// integers non-negative, without fraction or exponent and within their width.
//
// A record is declared once by specialising JsonRecord:
//
//   template <>
//   struct JsonRecord<Artifact> {
//     static constexpr auto fields = std::tuple(json_field("path", &Artifact::path),
//                                               json_field("bytes", &Artifact::bytes),
//                                               json_field("sha256", &Artifact::sha256));
//     // Optional, both off unless given:
//     // static constexpr bool ignores_unknown_members = true;
//     // static constexpr bool reads_positional_form = true;  // [path, bytes, sha256]
//   };
//
// Field types: std::string, std::uint32_t, std::uint64_t, bool, std::vector of any field type,
// and any declared record (a nested object).

namespace brimhold {

inline constexpr std::size_t MAX_JSON_DEPTH = 64;

struct JsonValue;
struct JsonMember;
using JsonArray = std::vector<JsonValue>;
// Members in document order; a name given twice stays twice here and is refused by the record.
using JsonObject = std::vector<JsonMember>;

// A number as written. Only a plain non-negative integer within 64 bits keeps its value.
struct JsonNumber {
  enum class Form : std::uint8_t { Unsigned, Negative, FractionOrExponent, Beyond64Bits };
  Form form = Form::Unsigned;
  std::uint64_t value = 0;
};

struct JsonValue {
  std::variant<std::nullptr_t, bool, JsonNumber, std::string, JsonArray, JsonObject> data;
};

struct JsonMember {
  std::string name;
  JsonValue value;
};

// Reads a whole document as one JSON value, strictly (see above).
Result<JsonValue> parse_json(std::string_view document);

// Declaration of one member of a record.
template <typename Record, typename Field>
struct JsonField {
  std::string_view name;
  Field Record::*member;
};

template <typename Record, typename Field>
constexpr JsonField<Record, Field> json_field(std::string_view name, Field Record::*member) {
  return {name, member};
}

// Specialise for each record read from JSON (see above).
template <typename T>
struct JsonRecord;

// Reads a whole document as the record T.
template <typename T>
Result<T> read_json_record(std::string_view document);

// Takes the record T out of an already parsed value (whose strings it moves out).
template <typename T>
Result<T> read_json_record(JsonValue&& value);

namespace json_detail {

// Why a value could not be read, and where: a path such as "files[3].sha256".
struct ReadFailure {
  std::string reason;
  std::string location;
};
using ReadStatus = std::expected<void, ReadFailure>;

template <typename T>
concept DeclaredRecord = requires {
  JsonRecord<T>::fields;
};

template <typename T>
constexpr bool ignores_unknown_members() {
  if constexpr (requires { JsonRecord<T>::ignores_unknown_members; }) {
    return JsonRecord<T>::ignores_unknown_members;
  } else {
    return false;
  }
}

template <typename T>
constexpr bool reads_positional_form() {
  if constexpr (requires { JsonRecord<T>::reads_positional_form; }) {
    return JsonRecord<T>::reads_positional_form;
  } else {
    return false;
  }
}

ReadStatus read_value(JsonValue& value, std::string& out);
ReadStatus read_value(JsonValue& value, std::uint32_t& out);
ReadStatus read_value(JsonValue& value, std::uint64_t& out);
ReadStatus read_value(JsonValue& value, bool& out);
template <typename T>
ReadStatus read_value(JsonValue& value, std::vector<T>& out);
template <DeclaredRecord T>
ReadStatus read_value(JsonValue& value, T& out);

// Failures and their wording, shared by every record.
ReadFailure wrong_type(const JsonValue& value, std::string_view expected);
ReadFailure unknown_field(std::string_view name, std::span<const std::string_view> expected);
ReadFailure duplicate_field(std::string_view name);
ReadFailure missing_field(std::string_view name);
ReadFailure wrong_length(std::size_t length, std::size_t expected);
// Puts a member name or an array index in front of the failure's location.
ReadFailure inside_member(ReadFailure failure, std::string_view name);
ReadFailure inside_element(ReadFailure failure, std::size_t index);
// The failure as one message of the reader's own wording.
Error to_error(ReadFailure failure);
// Index of `name` among `names`, or names.size().
std::size_t find_name(std::span<const std::string_view> names, std::string_view name);

template <typename T>
ReadStatus read_value(JsonValue& value, std::vector<T>& out) {
  auto* array = std::get_if<JsonArray>(&value.data);
  if (array == nullptr) {
    return std::unexpected(wrong_type(value, "an array"));
  }
  out.clear();
  out.reserve(array->size());
  for (std::size_t i = 0; i < array->size(); ++i) {
    T element{};
    if (auto read = read_value((*array)[i], element); !read) {
      return std::unexpected(inside_element(std::move(read.error()), i));
    }
    out.push_back(std::move(element));
  }
  return {};
}

template <typename T>
constexpr auto field_names() {
  return std::apply(
      [](const auto&... field) {
        return std::array<std::string_view, sizeof...(field)>{field.name...};
      },
      JsonRecord<T>::fields);
}

// Reads `value` into the field of `out` declared at position `index`.
template <typename T, std::size_t... I>
ReadStatus read_field(std::size_t index, JsonValue& value, T& out, std::index_sequence<I...>) {
  ReadStatus status;
  const auto read_if_chosen = [&]<std::size_t J>(std::integral_constant<std::size_t, J>) {
    if (index != J) {
      return false;
    }
    status = read_value(value, out.*(std::get<J>(JsonRecord<T>::fields).member));
    return true;
  };
  (void)(read_if_chosen(std::integral_constant<std::size_t, I>{}) || ...);
  return status;
}

template <DeclaredRecord T>
ReadStatus read_value(JsonValue& value, T& out) {
  static constexpr auto names = field_names<T>();
  constexpr std::size_t count = names.size();
  using Fields = std::make_index_sequence<count>;

  if constexpr (reads_positional_form<T>()) {
    if (auto* array = std::get_if<JsonArray>(&value.data)) {
      if (array->size() != count) {
        return std::unexpected(wrong_length(array->size(), count));
      }
      for (std::size_t i = 0; i < count; ++i) {
        if (auto read = read_field(i, (*array)[i], out, Fields{}); !read) {
          return std::unexpected(inside_element(std::move(read.error()), i));
        }
      }
      return {};
    }
  }

  auto* object = std::get_if<JsonObject>(&value.data);
  if (object == nullptr) {
    return std::unexpected(wrong_type(value, "an object"));
  }
  std::array<bool, count> seen{};
  for (JsonMember& member : *object) {
    const std::size_t index = find_name(names, member.name);
    if (index == count) {
      if constexpr (ignores_unknown_members<T>()) {
        continue;
      } else {
        return std::unexpected(unknown_field(member.name, names));
      }
    }
    if (seen[index]) {
      return std::unexpected(duplicate_field(member.name));
    }
    seen[index] = true;
    if (auto read = read_field(index, member.value, out, Fields{}); !read) {
      return std::unexpected(inside_member(std::move(read.error()), names[index]));
    }
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (!seen[i]) {
      return std::unexpected(missing_field(names[i]));
    }
  }
  return {};
}

}  // namespace json_detail

template <typename T>
Result<T> read_json_record(JsonValue&& value) {
  T record{};
  if (auto read = json_detail::read_value(value, record); !read) {
    return std::unexpected(json_detail::to_error(std::move(read.error())));
  }
  return record;
}

template <typename T>
Result<T> read_json_record(std::string_view document) {
  auto value = parse_json(document);
  if (!value) {
    return std::unexpected(std::move(value.error()));
  }
  return read_json_record<T>(std::move(*value));
}

}  // namespace brimhold
