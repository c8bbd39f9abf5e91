/*
 * Checks how reply texts become JSON objects and how members are read from them when they are
 * missing, null or of another type. The parsing tables pair a text with whether an object must
 * come back, and helpers build texts that land exactly on the nesting and value bounds or one past
 * them. The reading tables share a fixture that parses one reply before each test, and their cases
 * name members of it, so a change to that reply can affect several tables at once. Outputs are
 * filled with a stale value before many calls, to show whether a failed reading clears or keeps
 * them.
 */
#include "transport/JSONUtils.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

// Name becomes part of the test's name, so it may hold only letters, digits and underscores and
// must be unique in its table. PrintTo makes GoogleTest show that name instead of the text, which
// can be 200,000 characters long.
struct ParseCase {
    const char* Name;
    std::string Text;
    bool IsObject;
    friend void PrintTo(const ParseCase& Case, std::ostream* Out) { *Out << Case.Name; }
};
class ParseJSONObjectTest : public ::testing::TestWithParam<ParseCase> {};
// An object whose member holds Levels nested arrays.
std::string Nested(std::size_t Levels) {
    // Levels counts the arrays alone, and the enclosing object adds one more: Nested(2) gives
    // {"a":[[]]}, three levels deep. That is why the case at the bound passes MaxJSONDepth - 1.
    return R"({"a":)" + std::string(Levels, '[') + std::string(Levels, ']') + "}";
}
// An object of Values values in all: itself, its member's array and the array's elements, with blanks
// around them; every other element is an empty array.
std::string WithValues(std::size_t Values) {
    // WithValues(5) gives { "a" : [ 0 , [ ] , 0 ] }: the object, its array and three elements. The
    // blank inside an empty array must not be counted as an element.
    std::string Text = R"({ "a" : [ )";
    // Written as Element + 2 < Values because Values - 2 would wrap round to a huge number for a
    // Values below 2.
    for (std::size_t Element = 0; Element + 2 < Values; ++Element) {
        if (Element != 0)
            Text += " , ";
        Text += Element % 2 ? "[ ]" : "0";
    }
    return Text + " ] }";
}
TEST_P(ParseJSONObjectTest, GivesAnObjectOrNull) {
    // Declared outside the macro, whose statement has a scope of its own, so that the result can
    // still be examined afterwards.
    std::unique_ptr<TJSONValue> Document;
    // Bad input has to be reported by a null result; an exception that got out would fail the
    // test.
    EXPECT_NO_THROW(Document = ParseJSONObject(GetParam().Text));
    EXPECT_EQ(Document != nullptr, GetParam().IsObject);
    if (Document) {
        EXPECT_TRUE(Document->is_object());
    }
}
// Valid JSON whose top level is not an object gives null too. 1e999 is beyond the range of a
// double. EmbeddedZero needs its explicit length of 8, seven characters and the zero, or the
// string would end before the zero. In BracketsInStrings the first string ends in an escaped
// backslash, so the quote after it does close the string; a scan that took it for an escaped quote
// would lose track of where strings begin.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseJSONObjectTest,
    ::testing::Values(ParseCase{"EmptyObject", "{}", true}, ParseCase{"Members", R"( {"a": 1, "b": [true, null]} )", true},
                      ParseCase{"Cyrillic", "{\"reason\": \"Неверный пароль\"}", true},
                      ParseCase{"ByteOrderMark", "\xEF\xBB\xBF{\"a\":1}", true}, ParseCase{"Null", "null", false},
                      ParseCase{"Array", "[{}]", false}, ParseCase{"String", "\"{}\"", false}, ParseCase{"Number", "42", false},
                      ParseCase{"Empty", "", false}, ParseCase{"Unclosed", "{\"a\":1", false},
                      ParseCase{"TrailingText", "{} x", false}, ParseCase{"SingleQuotes", "{'a':1}", false},
                      ParseCase{"NumberOverflow", "{\"a\":1e999}", false},
                      // The back end's Windows builds may answer in CP1251: not UTF-8, so not JSON here.
                      ParseCase{"CP1251Text", "{\"reason\":\"\xcd\xe5\xe2\xe5\xf0\xed\xfb\xe9\"}", false},
                      ParseCase{"LoneContinuationByte", "{\"a\":\"\x80\"}", false},
                      ParseCase{"CP1251Key", "{\"\xef\xf0\xe8\":1}", false},
                      ParseCase{"EmbeddedZero", std::string("{\"a\":1}\0", 8), false},
                      ParseCase{"DeepNesting", std::string(100000, '[') + std::string(100000, ']'), false},
                      // The object and its arrays nest to the bound at most; brackets in strings,
                      // escaped quotes included, are no nesting.
                      ParseCase{"NestedToTheBound", Nested(MaxJSONDepth - 1), true},
                      ParseCase{"NestedPastTheBound", Nested(MaxJSONDepth), false},
                      ParseCase{"BracketsInStrings", R"({"a":"[[[{{\"[[\\","b":")" + std::string(600, '[') + R"("})", true},
                      // So many values and no more; commas in strings are no values.
                      ParseCase{"ValuesToTheBound", WithValues(MaxJSONValues), true},
                      ParseCase{"ValuesPastTheBound", WithValues(MaxJSONValues + 1), false},
                      ParseCase{"CommasInStrings", R"({"a":")" + std::string(2 * MaxJSONValues, ',') + R"("})", true}),
    [](const ::testing::TestParamInfo<ParseCase>& Info) { return std::string(Info.param.Name); });

// The plain parser accepts a repeated name and lets the later value replace the earlier one.
// ParseJSONObjectUnique, tested below, refuses such a document.
TEST(ParseJSONObjectTest, LastOfTwoEqualNamesWins) {
    const auto Document = ParseJSONObject(R"({"status":"error","status":"success"})");
    ASSERT_NE(Document, nullptr);
    std::string Status;
    EXPECT_TRUE(GetJSONString(Document.get(), "status", Status));
    EXPECT_EQ(Status, "success");
}

// DuplicateKey is the name expected in the output. It is empty both when the document is accepted
// and when it is refused for a reason other than a repeated name.
struct UniqueCase {
    const char* Name;
    const char* Text;
    bool IsObject;
    const char* DuplicateKey;
    friend void PrintTo(const UniqueCase& Case, std::ostream* Out) { *Out << Case.Name; }
};
class ParseJSONObjectUniqueTest : public ::testing::TestWithParam<UniqueCase> {};
TEST_P(ParseJSONObjectUniqueTest, RefusesAMemberNamedTwice) {
    // The stale text shows that the call resets the output even when it finds no repeated name.
    std::string DuplicateKey = "stale";
    const auto Document = ParseJSONObjectUnique(GetParam().Text, DuplicateKey);
    EXPECT_EQ(Document != nullptr, GetParam().IsObject);
    EXPECT_EQ(DuplicateKey, GetParam().DuplicateKey);
}
INSTANTIATE_TEST_SUITE_P(Texts, ParseJSONObjectUniqueTest,
                         ::testing::Values(UniqueCase{"Distinct", R"({"a":1,"b":{"a":2},"c":[{"a":3},{"a":4}]})", true, ""},
                                           UniqueCase{"TopLevel", R"({"files":[],"x":1,"files":[]})", false, "files"},
                                           UniqueCase{"Nested", R"({"files":[{"path":"a","size":1},{"path":"b","path":"c"}]})",
                                                      false, "path"},
                                           UniqueCase{"AfterNestedObject", R"({"a":{"b":1,"c":2},"a":3})", false, "a"},
                                           UniqueCase{"SameNameInParentAndChild", R"({"a":{"a":{"a":1}}})", true, ""},
                                           UniqueCase{"EscapedSpelling", R"({"path":1,"p\u0061th":2})", false, "path"},
                                           UniqueCase{"CaseDiffers", R"({"Path":1,"path":2})", true, ""},
                                           UniqueCase{"FirstOfSeveralIsReported", R"({"x":1,"y":1,"y":2,"x":2})", false, "y"},
                                           UniqueCase{"InvalidJSON", R"({"a":1,"a":)", false, ""},
                                           UniqueCase{"NotAnObject", R"([{"a":1,"a":2}])", false, ""}),
                         [](const ::testing::TestParamInfo<UniqueCase>& Info) { return std::string(Info.param.Name); });

TEST(ParseJSONObjectUniqueTest, SaysWhenADocumentHasTooManyValues) {
    std::string DuplicateKey;
    bool TooManyValues = false;
    EXPECT_EQ(ParseJSONObjectUnique(WithValues(MaxJSONValues + 1), DuplicateKey, &TooManyValues), nullptr);
    EXPECT_TRUE(TooManyValues);
    // The flag is still true from the call above, so the first text also shows that a call clears
    // it. A repeated name, broken JSON and a document within the bound must each leave it false;
    // the results themselves do not matter here.
    for (const std::string& Text : {std::string(R"({"a":1,"a":2})"), std::string("{"), WithValues(1000)}) {
        ParseJSONObjectUnique(Text, DuplicateKey, &TooManyValues);
        EXPECT_FALSE(TooManyValues) << Text.substr(0, 20);
    }
}

// One reply with a member of every kind; each table reads the same names.
class JSONReplyTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The number members sit on the edges of the 32-bit range and one step beyond them, and
        // huge is 2^64 - 1, which fits only an unsigned 64-bit integer. The text members upper,
        // mixed, spaced, yesText and numberText look like booleans or numbers but are strings.
        Reply = ParseJSONObject(R"({"text":"Привет","empty":"","int":42,"negative":-7,"fraction":2.5,"whole":5.0,
            "big":1e300,"yes":true,"no":false,"nothing":null,"object":{"a":1,"b":"x"},"array":[1,"two",{"k":null}],
            "upper":"TRUE","mixed":"True","spaced":"true ","one":1,"yesText":"yes","numberText":"42",
            "max":2147483647,"min":-2147483648,"aboveMax":2147483648,"belowMin":-2147483649,"huge":18446744073709551615})");
        // A fatal failure in SetUp keeps the test body from running, so the tests can use Reply
        // without checking it.
        ASSERT_NE(Reply, nullptr);
    }
    std::unique_ptr<TJSONValue> Reply;
};

// Name is both the member to read and the test's name, so a new member needs a name made of
// letters and digits. Present is the expected result of the call and Text what the output must
// hold afterwards, which is empty for an absent member.
struct StringCase {
    const char* Name;
    bool Present;
    const char* Text;
    friend void PrintTo(const StringCase& Case, std::ostream* Out) { *Out << Case.Name; }
};
// The parameter comes from WithParamInterface because JSONReplyTest already derives from Test;
// TestWithParam would bring in a second Test base.
class GetJSONStringTest : public JSONReplyTest, public ::testing::WithParamInterface<StringCase> {};
TEST_P(GetJSONStringTest, ReadsTheTextForm) {
    std::string Value = "previous";
    // A null member counts as absent here, just like a missing one: the call returns false and
    // empties the output.
    EXPECT_EQ(GetJSONString(Reply.get(), GetParam().Name, Value), GetParam().Present);
    EXPECT_EQ(Value, GetParam().Text);

    // ReadJSONString: only a missing member keeps what was there; a null one empties it.
    std::string Read = "previous";
    ReadJSONString(Read, Reply.get(), GetParam().Name);
    // The member called nothing exists with a null value, so contains is true for it and the
    // expected text is empty, while missing leaves "previous" in place.
    const bool Missing = !Reply->contains(GetParam().Name);
    EXPECT_EQ(Read, Missing ? "previous" : GetParam().Text);
}
// Numbers keep their kind in the text: 5.0 stays "5.0" and does not become "5", and 1e300 is
// written with a signed exponent. Objects and arrays come back as compact JSON without blanks.
INSTANTIATE_TEST_SUITE_P(Members, GetJSONStringTest,
                         ::testing::Values(StringCase{"text", true, "Привет"}, StringCase{"empty", true, ""},
                                           StringCase{"int", true, "42"}, StringCase{"negative", true, "-7"},
                                           StringCase{"fraction", true, "2.5"}, StringCase{"whole", true, "5.0"},
                                           StringCase{"big", true, "1e+300"}, StringCase{"yes", true, "true"},
                                           StringCase{"no", true, "false"}, StringCase{"huge", true, "18446744073709551615"},
                                           StringCase{"nothing", false, ""}, StringCase{"missing", false, ""},
                                           StringCase{"object", true, R"({"a":1,"b":"x"})"},
                                           StringCase{"array", true, R"([1,"two",{"k":null}])"}),
                         [](const ::testing::TestParamInfo<StringCase>& Info) { return std::string(Info.param.Name); });

// Zero is also the answer for a member that is missing or unfit, so a caller cannot tell it from a
// stored zero.
struct IntegerCase {
    const char* Name;
    std::int32_t Value;
    friend void PrintTo(const IntegerCase& Case, std::ostream* Out) { *Out << Case.Name; }
};
class GetJSONIntegerTest : public JSONReplyTest, public ::testing::WithParamInterface<IntegerCase> {};
TEST_P(GetJSONIntegerTest, ReadsWholeNumbersInRangeElseZero) {
    EXPECT_EQ(GetJSONInteger(Reply.get(), GetParam().Name), GetParam().Value);
}
// A fraction is refused, not rounded: 5.0 gives 5, but 2.5 gives 0. Values out of range give 0 as
// well; plain truncation to 32 bits would turn 2147483648 into -2147483648 and huge into -1. A
// number inside a string is not converted. The minimum is written as a subtraction because
// 2147483648 does not fit a 32-bit int.
INSTANTIATE_TEST_SUITE_P(Members, GetJSONIntegerTest,
                         ::testing::Values(IntegerCase{"int", 42}, IntegerCase{"negative", -7}, IntegerCase{"whole", 5},
                                           IntegerCase{"max", 2147483647}, IntegerCase{"min", -2147483647 - 1},
                                           IntegerCase{"fraction", 0}, IntegerCase{"aboveMax", 0}, IntegerCase{"belowMin", 0},
                                           IntegerCase{"huge", 0}, IntegerCase{"big", 0}, IntegerCase{"numberText", 0},
                                           IntegerCase{"yes", 0}, IntegerCase{"nothing", 0}, IntegerCase{"missing", 0},
                                           IntegerCase{"object", 0}),
                         [](const ::testing::TestParamInfo<IntegerCase>& Info) { return std::string(Info.param.Name); });

struct BooleanCase {
    const char* Name;
    bool Value;
    friend void PrintTo(const BooleanCase& Case, std::ostream* Out) { *Out << Case.Name; }
};
class GetJSONBooleanTest : public JSONReplyTest, public ::testing::WithParamInterface<BooleanCase> {};
TEST_P(GetJSONBooleanTest, TrueOnlyWhenTheTextFormIsTrue) {
    EXPECT_EQ(GetJSONBoolean(Reply.get(), GetParam().Name), GetParam().Value);
}
// The text form is compared without regard to case, so the strings "TRUE" and "True" count as well
// as the JSON value true. Blanks are not trimmed, and neither 1 nor "yes" is taken for true.
INSTANTIATE_TEST_SUITE_P(Members, GetJSONBooleanTest,
                         ::testing::Values(BooleanCase{"yes", true}, BooleanCase{"upper", true}, BooleanCase{"mixed", true},
                                           BooleanCase{"no", false}, BooleanCase{"spaced", false}, BooleanCase{"one", false},
                                           BooleanCase{"yesText", false}, BooleanCase{"nothing", false},
                                           BooleanCase{"missing", false}, BooleanCase{"object", false},
                                           BooleanCase{"text", false}),
                         [](const ::testing::TestParamInfo<BooleanCase>& Info) { return std::string(Info.param.Name); });

TEST_F(JSONReplyTest, ObjectsAndArraysOnlyOfTheirOwnType) {
    const TJSONValue* Object = GetJSONObject(Reply.get(), "object");
    ASSERT_NE(Object, nullptr);
    EXPECT_EQ(GetJSONInteger(Object, "a"), 1);
    const TJSONValue* Array = GetJSONArray(Reply.get(), "array");
    ASSERT_NE(Array, nullptr);
    EXPECT_EQ(Array->size(), 3u);
    // The member array is in this list and object in the next one, so neither getter accepts the
    // other container type.
    for (const char* Name : {"array", "nothing", "missing", "text", "int"})
        EXPECT_EQ(GetJSONObject(Reply.get(), Name), nullptr) << Name;
    for (const char* Name : {"object", "nothing", "missing", "text", "int"})
        EXPECT_EQ(GetJSONArray(Reply.get(), Name), nullptr) << Name;
}

TEST_F(JSONReplyTest, ArrayElementsAsObjects) {
    const TJSONValue* Array = GetJSONArray(Reply.get(), "array");
    const TJSONValue* Element = GetJSONArrayObject(Array, 2);
    ASSERT_NE(Element, nullptr);
    // The element's k is null, yet contains sees it, because it asks for the name and not for the
    // value.
    EXPECT_TRUE(Element->contains("k"));
    // Elements 0 and 1 exist but are a number and a string; 3 is one past the end, and the other
    // two indexes lie far outside.
    for (const std::int64_t Index : {std::int64_t{0}, std::int64_t{1}, std::int64_t{3}, std::int64_t{-1}, std::int64_t{1} << 40})
        EXPECT_EQ(GetJSONArrayObject(Array, Index), nullptr) << Index;
    // A null array is accepted, so the result of a failed GetJSONArray can be passed on without a
    // check.
    EXPECT_EQ(GetJSONArrayObject(nullptr, 0), nullptr);
    EXPECT_EQ(GetJSONArrayObject(GetJSONObject(Reply.get(), "object"), 0), nullptr); // not an array
}

TEST_F(JSONReplyTest, TryGetFindsPresentMembersOnly) {
    // Starting from a valid pointer shows that the call itself sets the output.
    const TJSONValue* Value = Reply.get();
    EXPECT_TRUE(TryGetJSONValue(Reply.get(), "int", Value));
    ASSERT_NE(Value, nullptr);
    EXPECT_EQ(*Value, 42);
    for (const char* Name : {"nothing", "missing"}) {
        // Set again on each turn, because the failed call before it left the pointer null.
        Value = Reply.get();
        EXPECT_FALSE(TryGetJSONValue(Reply.get(), Name, Value)) << Name;
        EXPECT_EQ(Value, nullptr);
    }
}

// Only a missing top-level object makes an extraction fail; it never crashes.
TEST(JSONUtilsNoObject, EveryReadingIsEmpty) {
    const TJSONValue NotAnObject = TJSONValue::array({1, 2});
    // The cast gives both list elements the same pointer type; a bare nullptr beside it would not
    // let the loop's list type be deduced.
    for (const TJSONValue* Object : {static_cast<const TJSONValue*>(nullptr), &NotAnObject}) {
        std::string Text = "previous";
        EXPECT_FALSE(GetJSONString(Object, "a", Text));
        EXPECT_EQ(Text, "");
        // Filled again, because GetJSONString has just emptied it, whereas ReadJSONString must
        // keep the text.
        Text = "previous";
        ReadJSONString(Text, Object, "a");
        EXPECT_EQ(Text, "previous");
        EXPECT_EQ(GetJSONObject(Object, "a"), nullptr);
        EXPECT_EQ(GetJSONArray(Object, "a"), nullptr);
        EXPECT_EQ(GetJSONInteger(Object, "a"), 0);
        EXPECT_FALSE(GetJSONBoolean(Object, "a"));
        const TJSONValue* Value = &NotAnObject;
        EXPECT_FALSE(TryGetJSONValue(Object, "a", Value));
        EXPECT_EQ(Value, nullptr);
    }
}
