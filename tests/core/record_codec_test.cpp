// The record codec's reading half on records of its own: each kind of member and
// its errors, the integer ranges of every width, the nesting limits, null, and
// what each policy switch changes.
#include "internal/core/record_codec_read.hpp"

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

namespace korvane::core::record_codec {
namespace {

struct Inner {
  // Empty by default, which is what an array element such as {"n":1} must show for its missing
  // name.
  std::string name;
  std::int32_t n = 0;
  bool operator==(const Inner&) const = default;
};

// Read by the policy's own hooks: the number as the body spelt it, and a member
// whose reading throws what no parser throws.
struct NumberText {
  std::string text;
  bool operator==(const NumberText&) const = default;
};
struct Thrower {
  bool operator==(const Thrower&) const = default;
};

// The initial values are part of what is tested: a null or absent member must leave exactly these,
// and tests compare against a plain Rec{}. A new member needs an initial value, an equality
// operator and a line in Schema<Rec>::Visit, or the codec will not see it.
struct Rec {
  std::string s;
  bool b = false;
  std::int64_t i64 = 0;
  std::uint64_t u64 = 0;
  std::int8_t i8 = 0;
  std::uint16_t u16 = 0;
  std::uint32_t u32 = 0;
  double d = 0;
  std::optional<std::int32_t> opt;
  std::vector<std::uint64_t> list;
  Inner inner;
  std::vector<Inner> inners;
  NumberText number;
  Thrower thrower;
  bool operator==(const Rec&) const = default;
};

// Declared without a body, so decoding a record type that has no specialization fails to compile
// instead of reading nothing.
template <typename T>
struct Schema;

template <>
struct Schema<Inner> {
  // Hands the visitor each JSON key together with a reference to its field, so what the visitor
  // reads goes straight into the record. The keys also form the paths in errors: "n" here is the
  // end of inners[0].n.
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("name", r.name);
    v("n", r.n);
  }
};

template <>
struct Schema<Rec> {
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("s", r.s);
    v("b", r.b);
    v("i64", r.i64);
    v("u64", r.u64);
    v("i8", r.i8);
    v("u16", r.u16);
    v("u32", r.u32);
    v("d", r.d);
    v("opt", r.opt);
    v("list", r.list);
    v("inner", r.inner);
    v("inners", r.inners);
    v("number", r.number);
    v("thrower", r.thrower);
  }
};

// The switches, each with the value most modules leave it at unless a test sets it.
struct Switches {
  // The whole struct is a template argument of Policy, so its members must stay public and of
  // types allowed there. Tests set them by designated initializers, which must follow this order,
  // as in {.bound = 64, .keep_numbers = true}.
  bool shows_number = true;
  Mending mending = Mending::All;
  bool refuse_nul = false;
  // Zero leaves the limit off: with both this and bound at 0, four levels of nesting read without
  // error.
  int prescan = 0;
  int bound = 0;
  bool strip_tag = false;
  bool keep_numbers = false;
  bool catch_all = false;
};

// Shared by the policies of all switch settings, so a test clears it just before the decode it
// measures.
inline std::size_t reported_nul_values = 0;

template <Switches S>
struct Policy {
  using Json = nlohmann::json;
  template <typename T>
  using Keys = Schema<T>;
  static constexpr bool kKindErrorShowsNumber = S.shows_number;
  static constexpr Mending kMending = S.mending;
  static constexpr bool kRefuseNUL = S.refuse_nul;
  static constexpr int kNestingPrescan = S.prescan;
  static constexpr int kNestingBound = S.bound;
  static constexpr bool kStripParseErrorTag = S.strip_tag;
  static constexpr bool kKeepNumberTexts = S.keep_numbers;
  static constexpr bool kCatchAll = S.catch_all;

  // Assigns instead of adding, so it holds the count of the latest call only. The 2 expected
  // further down has to come from one report covering the whole body, not from one report per
  // string.
  static void ReportNULValues(std::size_t values) { reported_nul_values = values; }

  // The reader gives a pointer, null when it kept no text for this path. In that case the parsed
  // value is written out again, which turns 1e2 into 100.0.
  static Status Read(const Reader<Policy>& r, const Json& j, NumberText& out, std::string_view path) {
    if (const std::string* text = r.NumberText(path)) {
      out.text = *text;
    } else {
      out.text = j.dump();
    }
    return {};
  }
  // A body without the "thrower" key never gets here, which is why the other tests can decode the
  // same Rec.
  static Status Read(const Reader<Policy>&, const Json&, Thrower&, std::string_view) {
    throw std::runtime_error("thrown by a reader");
  }
};

constexpr Switches kDefault{};
using Plain = Policy<kDefault>;

// The name "rec" becomes the "parse rec:" at the start of the expected errors. Callers pick
// another policy by template argument and get Plain otherwise.
template <typename P = Plain>
Result<Rec> decode(std::string_view text) {
  return Decode<Rec, P>(text, "rec");
}

// Gives success a text of its own, so one comparison serves rows that should read and rows that
// should fail.
std::string errorOf(const Result<Rec>& got) { return got ? std::string("no error") : got.error().Message(); }

TEST(RecordCodecTest, KindsAndTheirErrors) {
  struct Case {
    const char* json;
    std::string want;  // the error, or empty with `check`
    // A row with an empty error must set this, since calling an empty std::function throws
    // std::bad_function_call.
    std::function<void(const Rec&)> check = nullptr;
  } cases[] = {
      {R"({"s":"ä\"x","b":true,"i64":-5,"d":1.5,"inner":{"name":"in","n":2},"inners":[{"n":1},{"name":"b"}]})", "",
       [](const Rec& r) {
         EXPECT_EQ(r.s, "ä\"x");
         EXPECT_TRUE(r.b);
         EXPECT_EQ(r.i64, -5);
         EXPECT_EQ(r.d, 1.5);
         EXPECT_EQ(r.inner, (Inner{"in", 2}));
         EXPECT_EQ(r.inners, (std::vector<Inner>{{"", 1}, {"b", 0}}));
       }},
      {R"({"d":7})", "", [](const Rec& r) { EXPECT_EQ(r.d, 7.0); }},
      {R"({"unknown":[1,{"x":2}],"s":"kept"})", "", [](const Rec& r) { EXPECT_EQ(r.s, "kept"); }},
      {R"({"s":1})", "parse rec: s: expected a string, got number 1"},
      {R"({"b":"true"})", "parse rec: b: expected a boolean, got string"},
      {R"({"i64":1.5})", "parse rec: i64: expected an integer, got number 1.5"},
      {R"({"i64":1e2})", "parse rec: i64: expected an integer, got number 100.0"},
      {R"({"i64":"1"})", "parse rec: i64: expected an integer, got string"},
      {R"({"d":"1"})", "parse rec: d: expected a number, got string"},
      {R"({"opt":true})", "parse rec: opt: expected an integer, got boolean"},
      {R"({"list":{}})", "parse rec: list: expected an array, got object"},
      {R"({"inner":[]})", "parse rec: inner: expected an object, got array"},
      {R"({"inners":[{"n":1},{"name":2}]})", "parse rec: inners[1].name: expected a string, got number 2"},
      {R"([])", "parse rec: expected an object, got array"},
      // The first failure sticks: the later member is not read.
      {R"({"s":1,"b":"x"})", "parse rec: s: expected a string, got number 1"},
  };
  // An integer member goes by how the number was parsed, not by its worth: 1e2 is a floating-point
  // value to the parser, so i64 refuses it and quotes it as 100.0, while d takes a plain 7.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto got = decode(c.json);
    if (c.want.empty()) {
      ASSERT_TRUE(got) << got.error().Message();
      c.check(*got);
    } else {
      EXPECT_EQ(errorOf(got), c.want);
    }
  }
}

// Rows such as 127 and 128 for i8 sit at a limit and one step past it. The u64 row with
// -9223372036854775808 guards against a bare cast: taken as unsigned it would be 2^63, which fits.
TEST(RecordCodecTest, IntegerRanges) {
  struct Case {
    const char* json;
    std::string want;  // empty: read
  } cases[] = {
      {R"({"u64":-1})", "parse rec: u64: number -1 out of range"},
      {R"({"u64":-9223372036854775808})", "parse rec: u64: number -9223372036854775808 out of range"},
      {R"({"u64":0})", ""},
      {R"({"u64":18446744073709551615})", ""},
      {R"({"i64":-9223372036854775808})", ""},
      {R"({"i64":9223372036854775807})", ""},
      {R"({"i64":9223372036854775808})", "parse rec: i64: number 9223372036854775808 out of range"},
      {R"({"i8":-128})", ""},
      {R"({"i8":127})", ""},
      {R"({"i8":-129})", "parse rec: i8: number -129 out of range"},
      {R"({"i8":128})", "parse rec: i8: number 128 out of range"},
      {R"({"u16":65535})", ""},
      {R"({"u16":65536})", "parse rec: u16: number 65536 out of range"},
      {R"({"u16":-1})", "parse rec: u16: number -1 out of range"},
      {R"({"u32":4294967295})", ""},
      {R"({"u32":4294967296})", "parse rec: u32: number 4294967296 out of range"},
      {R"({"u32":-1})", "parse rec: u32: number -1 out of range"},
      {R"({"opt":2147483648})", "parse rec: opt: number 2147483648 out of range"},
      {R"({"list":[1,-1]})", "parse rec: list[1]: number -1 out of range"},
      {R"({"inners":[{"n":-2147483649}]})", "parse rec: inners[0].n: number -2147483649 out of range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(errorOf(decode(c.json)), c.want.empty() ? "no error" : c.want);
  }
  // The limits arrive whole.
  auto got = decode(R"({"u64":18446744073709551615,"i64":-9223372036854775808,"i8":-128,"u16":65535})");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->u64, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(got->i64, std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(got->i8, -128);
  EXPECT_EQ(got->u16, 65535);
}

TEST(RecordCodecTest, NullAndMissingReadAsZero) {
  auto got = decode(R"({"s":null,"b":null,"i64":null,"opt":null,"list":[1,null,3],"inner":null,"inners":[null]})");
  ASSERT_TRUE(got) << got.error().Message();
  // Starts from the defaults, so the comparison also shows that members given as null, opt among
  // them, stayed at theirs. A null element still keeps its place in the list.
  Rec want;
  want.list = {1, 0, 3};
  want.inners = {Inner{}};
  EXPECT_EQ(*got, want);

  got = decode(R"({"opt":0,"list":null})");
  ASSERT_TRUE(got);
  // An empty optional does not equal 0, so this tells a zero that was sent from a missing one.
  EXPECT_EQ(got->opt, 0);
  EXPECT_TRUE(got->list.empty());

  for (const char* zero : {"null", "{}"}) {
    SCOPED_TRACE(zero);
    got = decode(zero);
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(*got, Rec{});
  }
}

// Depth counts every object and array open at once, the record itself included.
TEST(RecordCodecTest, NestingLimits) {
  constexpr Switches kPrescan{.prescan = 3};
  constexpr Switches kBound{.bound = 3};
  // Object, array, array: three levels. The key x is not in Schema<Rec>, so the limits also cover
  // parts of the body that no member reads.
  const char* at_limit = R"({"x":[[1]]})";
  const char* beyond = R"({"x":[[[1]]]})";
  // Brackets inside strings are text, not nesting.
  const char* in_text = R"({"s":"[[[[{{{{","x":[["]]]]"]]})";

  EXPECT_EQ(errorOf(decode<Policy<kPrescan>>(at_limit)), "no error");
  EXPECT_EQ(errorOf(decode<Policy<kPrescan>>(in_text)), "no error");
  EXPECT_EQ(errorOf(decode<Policy<kPrescan>>(beyond)), "parse rec: nested deeper than 3 levels");
  EXPECT_EQ(errorOf(decode<Policy<kBound>>(at_limit)), "no error");
  EXPECT_EQ(errorOf(decode<Policy<kBound>>(in_text)), "no error");
  EXPECT_EQ(errorOf(decode<Policy<kBound>>(beyond)), "parse rec: nested too deeply");
  // Without either, depth is the parser's business.
  EXPECT_EQ(errorOf(decode(beyond)), "no error");
  // Unclosed brackets are enough, since the check does not need valid JSON. With a limit of 64,
  // exactly 64 open brackets still pass.
  EXPECT_TRUE(NestsDeeperThan(std::string(10000, '['), 64));
  EXPECT_FALSE(NestsDeeperThan(std::string(64, '['), 64));
}

TEST(RecordCodecTest, EachPolicySwitch) {
  constexpr Switches kNoNumber{.shows_number = false};
  constexpr Switches kValidUTF8{.mending = Mending::ValidUTF8};
  constexpr Switches kSupplier{.mending = Mending::Supplier};
  constexpr Switches kRefuseNUL{.refuse_nul = true};
  constexpr Switches kStrip{.strip_tag = true};
  constexpr Switches kKeep{.bound = 64, .keep_numbers = true};
  constexpr Switches kCatch{.catch_all = true};

  // kKindErrorShowsNumber
  EXPECT_EQ(errorOf(decode(R"({"s":1.25})")), "parse rec: s: expected a string, got number 1.25");
  EXPECT_EQ(errorOf(decode<Policy<kNoNumber>>(R"({"s":1.25})")), "parse rec: s: expected a string, got number");

  // kMending: invalid UTF-8 and escaped lone surrogates.
  const std::string bad_utf8 = "{\"s\":\"a\xff\"}";
  auto all = decode(bad_utf8);
  ASSERT_TRUE(all) << all.error().Message();
  EXPECT_EQ(all->s, "a\uFFFD");
  // Searching with rfind from position 0 can match only at the start, so this checks the prefix
  // and leaves the parser's own wording open.
  EXPECT_EQ(errorOf(decode<Policy<kValidUTF8>>(bad_utf8)).rfind("parse rec: invalid JSON: ", 0), 0u);
  // The escape is plain ASCII in the body, so the body is valid UTF-8 and parses; the lone
  // surrogate is still replaced.
  auto surrogate = decode<Policy<kValidUTF8>>(R"({"s":"\ud800x"})");
  ASSERT_TRUE(surrogate) << surrogate.error().Message();
  EXPECT_EQ(surrogate->s, "\uFFFDx");
  // Mending::Supplier: an escaped NUL is U+FFFD as well, and the policy hears of it.
  const char* escaped_nul = R"({"s":"a\u0000","inner":{"name":"\u0000"}})";
  auto kept_nul = decode(escaped_nul);
  ASSERT_TRUE(kept_nul);
  // The length is given because building the string from a C string would stop at the NUL.
  EXPECT_EQ(kept_nul->s, std::string("a\0", 2));
  reported_nul_values = 0;
  auto supplier = decode<Policy<kSupplier>>(escaped_nul);
  ASSERT_TRUE(supplier) << supplier.error().Message();
  EXPECT_EQ(supplier->s, "a\uFFFD");
  EXPECT_EQ(supplier->inner.name, "\uFFFD");
  EXPECT_EQ(reported_nul_values, 2u);

  // kRefuseNUL: a raw NUL byte fails before the parse, which would stop at it.
  const std::string raw_nul("{\"s\":\"a\"}\0{", 11);
  EXPECT_EQ(errorOf(decode<Policy<kRefuseNUL>>(raw_nul)), "parse rec: invalid JSON: NUL byte at offset 9");
  EXPECT_NE(errorOf(decode(raw_nul)), "parse rec: invalid JSON: NUL byte at offset 9");

  // kStripParseErrorTag
  const std::string tagged = errorOf(decode("{"));
  EXPECT_EQ(tagged.rfind("parse rec: invalid JSON: [json.exception.parse_error.101] parse error", 0), 0u) << tagged;
  const std::string stripped = errorOf(decode<Policy<kStrip>>("{"));
  EXPECT_EQ(stripped.rfind("parse rec: invalid JSON: parse error", 0), 0u) << stripped;

  // kKeepNumberTexts: numbers as the body spelt them, where the value would
  // write them otherwise.
  for (const auto& [text, plain, kept] :
       {std::tuple{"1.50", "1.5", "1.50"}, std::tuple{"1e2", "100.0", "1e2"}, std::tuple{"7", "7", "7"}}) {
    SCOPED_TRACE(text);
    const std::string body = std::string(R"({"number":)") + text + "}";
    auto read = decode<Policy<kDefault>>(body);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->number.text, plain);
    auto spelt = decode<Policy<kKeep>>(body);
    ASSERT_TRUE(spelt) << spelt.error().Message();
    EXPECT_EQ(spelt->number.text, kept);
  }

  // kCatchAll: what a reader throws becomes the error, or passes through.
  EXPECT_EQ(errorOf(decode<Policy<kCatch>>(R"({"thrower":1})")), "thrown by a reader");
  EXPECT_THROW((void)decode(R"({"thrower":1})"), std::runtime_error);
}

}  // namespace
}  // namespace korvane::core::record_codec
