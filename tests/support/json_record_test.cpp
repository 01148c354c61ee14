/*
 * Exercises read_json_record, which fills a struct from JSON text through the field table in its
 * JsonRecord specialization, and parse_json, which reports whether a text is JSON. Four sample
 * structs get such tables, two of them with an extra flag that loosens a rule. The accepting tests
 * compare the resulting struct member by member. The refusing tests mostly start from VALID_OUTER,
 * alter a single spot with replaced() and compare the exact error text, so rewording a message or
 * reordering a table breaks them.
 */
#include "support/json_record.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "harness/shared_testdata.hpp"
#include "harness/temp_dir.hpp"

namespace brimhold {

// Records of every field kind, declared as the area records are.
struct Inner {
  std::string name;
  std::uint64_t size = 0;
};

struct Outer {
  std::uint32_t small = 0;
  std::uint64_t big = 0;
  bool flag = false;
  std::string text;
  Inner inner;
  std::vector<Inner> items;
  std::vector<std::string> tags;
};

// Reads its one field strictly but lets members it does not know pass.
struct Lenient {
  std::string kept;
};

// May also be written as a JSON array, whose elements are matched to the fields by position.
struct Pair {
  std::string first;
  std::uint32_t second = 0;
};

// A specialization must sit in a namespace that encloses its template, which is why the records
// and their tables stand outside the unnamed namespace below.
template <>
struct JsonRecord<Inner> {
  static constexpr auto fields =
      std::tuple(json_field("name", &Inner::name), json_field("size", &Inner::size));
};

template <>
struct JsonRecord<Outer> {
  // The order here is the order in which the "unknown field" message lists the expected names. It
  // does not bind the document, whose members may come in another order.
  static constexpr auto fields =
      std::tuple(json_field("small", &Outer::small), json_field("big", &Outer::big),
                 json_field("flag", &Outer::flag), json_field("text", &Outer::text),
                 json_field("inner", &Outer::inner), json_field("items", &Outer::items),
                 json_field("tags", &Outer::tags));
};

template <>
struct JsonRecord<Lenient> {
  static constexpr auto fields = std::tuple(json_field("kept", &Lenient::kept));
  // Covers undeclared members alone: a declared field that is missing or repeated is still
  // refused.
  static constexpr bool ignores_unknown_members = true;
};

template <>
struct JsonRecord<Pair> {
  static constexpr auto fields =
      std::tuple(json_field("first", &Pair::first), json_field("second", &Pair::second));
  // The table order gives the positions: `["a", 7]` puts "a" into first and 7 into second.
  static constexpr bool reads_positional_form = true;
};

namespace {

const std::string VALID_OUTER =
    R"({"small":4294967295,"big":18446744073709551615,"flag":true,"text":"t\u00e9xt",)"
    R"("inner":{"name":"a","size":0},"items":[{"size":2,"name":"b"}],"tags":["x","y"]})";

// `document` with its first occurrence of `from` replaced by `to`.
std::string replaced(std::string document, std::string_view from, std::string_view to) {
  // `from` has to occur in the document: otherwise find gives npos and replace throws
  // std::out_of_range. As the first match is taken, `"size":0` alters the member of inner.
  document.replace(document.find(from), from.size(), to);
  return document;
}

TEST(JsonRecordTest, ReadsEveryFieldKind) {
  auto outer = read_json_record<Outer>(VALID_OUTER);
  // Stops the test on failure, since the lines below dereference the result.
  ASSERT_TRUE(outer) << outer.error().text();
  EXPECT_EQ(outer->small, 4294967295u);
  EXPECT_EQ(outer->big, 18446744073709551615u);
  EXPECT_TRUE(outer->flag);
  // U+00E9 is the two bytes C3 A9 in UTF-8, so the text is five bytes long. The x after \xa9 is no
  // hex digit and therefore ends the escape.
  EXPECT_EQ(outer->text, "t\xc3\xa9xt");
  EXPECT_EQ(outer->inner.name, "a");
  ASSERT_EQ(outer->items.size(), 1u);
  EXPECT_EQ(outer->items[0].name, "b");
  EXPECT_EQ(outer->items[0].size, 2u);
  EXPECT_EQ(outer->tags, (std::vector<std::string>{"x", "y"}));
}

// Strings short and long, in members and in arrays, nested containers before and after plain
// members: every value ends up where the document puts it.
TEST(JsonRecordTest, KeepsEveryStringAndMemberInPlace) {
  const std::string long_text(300'000, 'L');
  const std::string middle_text(5'000, 'm');
  // Written with an escape in the document, read back with the character it stands for.
  const std::string escaped_text = std::string(20'000, 'e') + "\\n" + std::string(20'000, 'f');
  std::string items;
  // Length and letter both depend on the index, so a swapped or shifted item shows: item 0 is
  // empty, item 1 is 37 times b, item 27 is 999 times b and item 199 is 7363 times r.
  const auto item_name = [](std::size_t i) {
    return std::string(i * 37, static_cast<char>('a' + i % 26));
  };
  for (std::size_t i = 0; i < 200; ++i) {
    items += (i == 0 ? "" : ",") + std::string(R"({"name":")") + item_name(i) + R"(","size":)" +
             std::to_string(i) + "}";
  }
  // items comes ahead of the plain members and tags after them, and inner gives size before name,
  // so nested strings are read between those of the outer record.
  const std::string document = R"({"items":[)" + items + R"(],"text":")" + long_text +
                               R"(","inner":{"size":7,"name":")" + middle_text +
                               R"("},"small":1,"big":2,"flag":false,"tags":[")" + escaped_text +
                               R"(","",")" + long_text + R"("]})";
  auto outer = read_json_record<Outer>(document);
  ASSERT_TRUE(outer) << outer.error().text();
  EXPECT_EQ(outer->text, long_text);
  EXPECT_EQ(outer->inner.name, middle_text);
  EXPECT_EQ(outer->inner.size, 7u);
  ASSERT_EQ(outer->items.size(), 200u);
  for (std::size_t i = 0; i < outer->items.size(); ++i) {
    EXPECT_EQ(outer->items[i].name, item_name(i)) << i;
    EXPECT_EQ(outer->items[i].size, i);
  }
  EXPECT_EQ(outer->small, 1u);
  EXPECT_EQ(outer->big, 2u);
  EXPECT_FALSE(outer->flag);
  // The empty tag sits between two long ones, where a wrong offset or length would show up.
  EXPECT_EQ(outer->tags,
            (std::vector<std::string>{std::string(20'000, 'e') + "\n" + std::string(20'000, 'f'),
                                      "", long_text}));
}

// A document to refuse and the exact error text expected for it.
struct Refusal {
  std::string document;
  std::string message;
};

TEST(JsonRecordTest, RefusesWhatBreaksTheRules) {
  const Refusal cases[] = {
      {replaced(VALID_OUTER, R"("tags")", R"("extra":1,"tags")"),
       "unknown field `extra`, expected one of `small`, `big`, `flag`, `text`, `inner`, `items`, "
       "`tags`"},
      {replaced(VALID_OUTER, R"("size":0)", R"("size":0,"x":null)"),
       "unknown field `x`, expected `name` or `size` at `inner`"},
      {replaced(VALID_OUTER, R"("tags":["x","y"])", R"("tags":[],"t\u0061gs":[])"),
       "duplicate field `tags`"},
      {replaced(VALID_OUTER, R"(,"tags":["x","y"])", ""), "missing field `tags`"},
      {replaced(VALID_OUTER, R"("size":2,)", ""), "missing field `size` at `items[0]`"},
      {replaced(VALID_OUTER, "4294967295", "4294967296"),
       "invalid value: 4294967296 is out of range, expected an unsigned 32-bit integer at `small`"},
      {replaced(VALID_OUTER, "18446744073709551615", "18446744073709551616"),
       "invalid value: a number beyond 64 bits is out of range, expected an unsigned 64-bit "
       "integer at `big`"},
      {replaced(VALID_OUTER, R"("size":2)", R"("size":-1)"),
       "invalid value: a negative number, expected an unsigned 64-bit integer at `items[0].size`"},
      {replaced(VALID_OUTER, R"("size":2)", R"("size":-0)"),
       "invalid value: a negative number, expected an unsigned 64-bit integer at `items[0].size`"},
      {replaced(VALID_OUTER, R"("size":2)", R"("size":2.0)"),
       "invalid value: a number with a fraction or exponent, expected an unsigned 64-bit integer "
       "at `items[0].size`"},
      {replaced(VALID_OUTER, R"("size":2)", R"("size":2e0)"),
       "invalid value: a number with a fraction or exponent, expected an unsigned 64-bit integer "
       "at `items[0].size`"},
      {replaced(VALID_OUTER, R"("flag":true)", R"("flag":1)"),
       "invalid type: a number, expected a boolean at `flag`"},
      {replaced(VALID_OUTER, R"("x")", "7"),
       "invalid type: a number, expected a string at `tags[0]`"},
      {replaced(VALID_OUTER, R"({"name":"a","size":0})", "[]"),
       "invalid type: an array, expected an object at `inner`"},
      {replaced(VALID_OUTER, R"(["x","y"])", "null"),
       "invalid type: null, expected an array at `tags`"},
      {"[]", "invalid type: an array, expected an object"},
      {replaced(VALID_OUTER, R"("tags")", R"("t\nags\u00e9":1,"tags")"),
       "unknown field `t\\x0aags\\xc3\\xa9`, expected one of `small`, `big`, `flag`, `text`, "
       "`inner`, `items`, `tags`"},
  };
  for (const auto& c : cases) {
    auto outer = read_json_record<Outer>(c.document);
    ASSERT_FALSE(outer) << c.document;
    EXPECT_EQ(outer.error().text(), c.message) << c.document;
    // The chain has a single entry because the reader puts the location into the message itself
    // instead of wrapping the error in further context.
    EXPECT_EQ(outer.error().chain().size(), 1u);
  }
}

TEST(JsonRecordTest, OnlyWhitespaceMaySurroundTheValue) {
  // Space, tab, carriage return and line feed are the four whitespace characters of JSON, here
  // placed on both sides of the value.
  EXPECT_TRUE(read_json_record<Inner>(" \t\r\n{\"name\":\"a\",\"size\":1}\n  \t\r"));
  // The form feed is white space in C but not in JSON, and the byte order mark EF BB BF counts as
  // content too. The length 23 is needed to carry NUL bytes past the literal's first one: 21
  // characters of the object, the written \0 and the literal's own terminator.
  const std::string refused[] = {
      R"({"name":"a","size":1}{"name":"b","size":2})",
      R"({"name":"a","size":1} x)",
      "{\"name\":\"a\",\"size\":1}\f",
      std::string("{\"name\":\"a\",\"size\":1}\0", 23),
      "\xEF\xBB\xBF{\"name\":\"a\",\"size\":1}",
      "",
      "{\"name\":\"a\",\"size\":1} // comment",
  };
  for (const auto& document : refused) {
    auto inner = read_json_record<Inner>(document);
    ASSERT_FALSE(inner) << document;
    EXPECT_TRUE(inner.error().text().starts_with("parse error at line")) << inner.error().text();
  }
}

TEST(JsonRecordTest, ParseErrorsAreBoundedAndPrintable) {
  // A raw control character is not allowed inside a JSON string. It comes after 100,000 good
  // characters, so a message that quoted the whole string would break the size limit below.
  const std::string document = "{\"name\":\"" + std::string(100'000, 'a') + "\x01\"}";
  auto inner = read_json_record<Inner>(document);
  ASSERT_FALSE(inner);
  EXPECT_LT(inner.error().text().size(), 300u);
  for (char c : inner.error().text()) {
    // Bytes from 0x80 up fail whether char is signed or not: they are negative in one case and
    // above 0x7e in the other.
    EXPECT_TRUE(c >= 0x20 && c < 0x7f);
  }
}

TEST(JsonRecordTest, NestingIsBounded) {
  // A depth of 2 gives `[[]]`.
  const auto nested = [](std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  // The limit itself is still accepted and one level more is refused, which pins the boundary from
  // both sides.
  EXPECT_TRUE(parse_json(nested(MAX_JSON_DEPTH)));
  auto deep = parse_json(nested(MAX_JSON_DEPTH + 1));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().text(), "JSON nesting is deeper than 64 levels");
  // Far deeper input is refused just as well, without running out of stack.
  EXPECT_FALSE(parse_json(nested(1'000'000)));
}

TEST(JsonRecordTest, IgnoredMembersMayBeAnythingButDeclaredOnesStayStrict) {
  // The unknown `x` appears twice with different types, so duplicates are not checked among
  // ignored members.
  auto lenient = read_json_record<Lenient>(R"({"x":1,"kept":"k","x":[{"y":2}]})");
  ASSERT_TRUE(lenient) << lenient.error().text();
  EXPECT_EQ(lenient->kept, "k");
  auto repeated = read_json_record<Lenient>(R"({"kept":"k","kept":"l"})");
  ASSERT_FALSE(repeated);
  EXPECT_EQ(repeated.error().text(), "duplicate field `kept`");
  auto missing = read_json_record<Lenient>(R"({"other":"k"})");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "missing field `kept`");
}

TEST(JsonRecordTest, PositionalFormOnlyWhereDeclared) {
  auto pair = read_json_record<Pair>(R"(["a", 7])");
  ASSERT_TRUE(pair) << pair.error().text();
  EXPECT_EQ(pair->first, "a");
  EXPECT_EQ(pair->second, 7u);
  // Too few elements are reported by count, while a wrong element below is located by its index,
  // `[1]` for the second.
  auto short_pair = read_json_record<Pair>(R"(["a"])");
  ASSERT_FALSE(short_pair);
  EXPECT_EQ(short_pair.error().text(), "invalid length 1, expected 2 elements");
  auto wrong = read_json_record<Pair>(R"(["a", "b"])");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().text(),
            "invalid type: a string, expected an unsigned 32-bit integer at `[1]`");
  // Inner has a string and a number as well, but without the flag the array form is refused.
  EXPECT_FALSE(read_json_record<Inner>(R"(["a", 7])"));
}

// The JSONTestSuite parsing cases: y_ must parse, n_ must be refused, i_ may go either way but
// must not crash.
TEST(JsonRecordTest, JsonTestSuite) {
  auto shared = testing::shared_testdata_dir();
  // Without the data the test is skipped, so a bare checkout still passes.
  if (!shared) {
    GTEST_SKIP() << "no shared test data beside the checkout";
  }
  std::size_t seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(*shared / "json" / "test_parsing")) {
    const std::string name = entry.path().filename().string();
    const std::string document = testing::read_file(entry.path());
    auto parsed = parse_json(document);
    ++seen;
    if (name.starts_with("y_")) {
      // The streamed text is evaluated just when the check fails, so error() is read where there
      // is an error to read.
      EXPECT_TRUE(parsed) << name << ": " << parsed.error().text();
    } else if (name.starts_with("n_")) {
      // An i_ file matches neither prefix: it has been parsed above, and its outcome is left open.
      EXPECT_FALSE(parsed) << name;
    }
  }
  // Keeps an empty or incomplete folder from passing as a success.
  EXPECT_GT(seen, 300u);
}

}  // namespace
}  // namespace brimhold
