/*
 * Pins down how JSON text is checked, parsed and reduced to simple values. parse_json_document
 * turns text into a value or throws an Error with a readable reason; json_member looks a member up
 * in such a value, and json_truth and json_message_text turn a value into a bool or a text. Most
 * tests walk a table of inputs and expected results. Those for truth, text and members build their
 * values with the library's own Json::parse, so they do not depend on parse_json_document.
 */
#include "json_text.hpp"

#include "platform/host.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

using restarter_core::Error;
using restarter_core::json_member;
using restarter_core::json_message_text;
using restarter_core::json_truth;
using restarter_core::parse_json_document;
using Json = nlohmann::ordered_json;
using ::testing::HasSubstr;

namespace {

// The compact dump shows values and member order at once: "zeta" stays ahead of "alpha", where
// nlohmann's default object type would sort them. Scalars count as whole documents, and white
// space around a document is accepted.
TEST(ParseJsonDocument, AcceptsAnyValueAndKeepsMemberOrder) {
    const struct {
        std::string text;
        std::string compact;
    } cases[] = {
        {R"({"zeta": 1, "alpha": [true, null], "mid": {"b": 2, "a": 1}})",
         R"({"zeta":1,"alpha":[true,null],"mid":{"b":2,"a":1}})"},
        {" [1, 2.5, \"x\"] \n", R"([1,2.5,"x"])"},
        {"\"caf\xC3\xA9 \xF0\x9F\x98\x80\"", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\""},
        {"42", "42"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_json_document(c.text).dump(), c.compact) << c.text;
    }
}

TEST(ParseJsonDocument, RejectsWhatIsNotUtf8JsonWithAReadableReason) {
    // The fragment is the part of the message that tells the reasons apart; the rest of the
    // wording is free to change. The NUL case passes its length of 4 explicitly, since a string
    // built from the literal alone would end after "{}" and be valid JSON.
    const struct {
        const char* what;
        std::string text;
        std::string fragment;
    } cases[] = {
        {"byte-order mark", "\xEF\xBB\xBF{\"ok\": true}", "byte-order mark"},
        {"Latin-1 inside a string", "{\"e\": \"caf\xE9\"}", "UTF-8"},
        {"stray byte outside strings", "{\"ok\": 1}\xFF", "UTF-8"},
        {"overlong slash", "\"\xC0\xAF\"", "UTF-8"},
        {"encoded surrogate", "\"\xED\xA0\x80\"", "UTF-8"},
        {"above U+10FFFF", "\"\xF4\x90\x80\x80\"", "UTF-8"},
        {"truncated sequence", "\"\xE2\x82", "UTF-8"},
        {"empty", "", "empty"},
        {"HTML page", "<html>502 Bad Gateway</html>", "line 1, column 1"},
        {"trailing text", "{} and more", "Not valid JSON"},
        {"NUL ending the text early", std::string("{}\0{", 4), "NUL byte"},
        {"unfinished object", "{\"ok\": ", "Not valid JSON"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            const auto value = parse_json_document(c.text);
            ADD_FAILURE() << "accepted as " << value.dump();
        } catch (const Error& error) {
            EXPECT_THAT(error.what(), HasSubstr(c.fragment));
            // nlohmann puts "json.exception" and an error number into its own messages, and that
            // prefix must not reach the reader.
            EXPECT_THAT(error.what(), ::testing::Not(HasSubstr("json.exception")));
        }
    }
}

// `depth` arrays, one inside the other, as the value of "x" in an object (one level more).
std::string nested_in_object(std::size_t depth) {
    // A depth of 2 gives {"x":[[]]}, which is three levels.
    return R"({"x":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
}

// `depth` objects, each but the innermost holding the next as its member "a".
std::string nested_objects(std::size_t depth) {
    std::string text;
    // Starts at 1 because the innermost object is the "{}" added at the end: a depth of 3 gives
    // {"a":{"a":{}}}. The depth must be at least 1, since depth - 1 is unsigned and would wrap
    // around at 0.
    for (std::size_t i = 1; i < depth; ++i) {
        text += R"({"a":)";
    }
    return text + "{}" + std::string(depth - 1, '}');
}

TEST(ParseJsonDocument, AcceptsNestingUpToTheLimitAndRefusesDeeper) {
    const std::size_t limit = restarter_core::MAX_JSON_DEPTH;
    // Brackets inside strings are text. Each string before the brackets ends in an escape
    // that, misread, would leave them outside any string.
    const std::string bracket_run = "\"" + std::string(2 * limit, '[') + "{\"";
    // The real depth here is 1, while the string holds twice as many brackets as the limit allows,
    // so counting them would refuse the text.
    const std::string after_escaped_quote = R"(["\"", )" + bracket_run + "]";
    const std::string after_escaped_backslash = R"(["\\", )" + bracket_run + "]";
    // Closing brackets and braces count back down: many arrays and objects side by side are
    // no deeper than one of them.
    std::string siblings_at_the_limit = "[";
    // The outer array takes one level, so siblings of limit - 1 reach the limit exactly. If
    // closing did not count back down, the second sibling would already exceed it; arrays and
    // objects alternate to cover both kinds.
    for (int i = 0; i < 100; ++i) {
        siblings_at_the_limit += i == 0 ? "" : ",";
        siblings_at_the_limit += i % 2 == 0
                                     ? std::string(limit - 1, '[') + std::string(limit - 1, ']')
                                     : nested_objects(limit - 1);
    }
    siblings_at_the_limit += "]";
    // Texts come in pairs on either side of the limit, which is itself still accepted. The
    // unclosed run of brackets must be reported as too deep, not as unfinished, so the depth has
    // to be noticed before the end of the text is.
    const struct {
        const char* what;
        std::string text;
        bool accepted;
    } cases[] = {
        {"arrays at the limit", std::string(limit, '[') + std::string(limit, ']'), true},
        {"arrays one deeper", std::string(limit + 1, '[') + std::string(limit + 1, ']'), false},
        {"object holding arrays at the limit", nested_in_object(limit - 1), true},
        {"object holding arrays one deeper", nested_in_object(limit), false},
        {"objects at the limit", nested_objects(limit), true},
        {"objects one deeper", nested_objects(limit + 1), false},
        {"a service error far too deep",
         R"({"ok":false,"error":)" + std::string(100000, '[') + std::string(100000, ']') + "}",
         false},
        {"unclosed and far too deep", std::string(100000, '['), false},
        {"brackets in a string after an escaped quote", after_escaped_quote, true},
        {"brackets in a string after an escaped backslash", after_escaped_backslash, true},
        {"siblings each reaching the limit", siblings_at_the_limit, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.accepted) {
            EXPECT_NO_THROW(parse_json_document(c.text));
            continue;
        }
        try {
            const auto value = parse_json_document(c.text);
            ADD_FAILURE() << "accepted";
        } catch (const Error& error) {
            EXPECT_THAT(error.what(), HasSubstr("Not valid JSON: nested too deeply"));
        }
    }
}

TEST(JsonTruth, FollowsTheServicesNotionOfTrue) {
    // Zeros of any spelling, null, false and empty strings or containers are false. A string
    // counts by its length, not its meaning, so "0" and "false" are true; a container counts by
    // its size, so [0] is true although its element is not.
    const struct {
        const char* json;
        bool truth;
    } cases[] = {
        {"true", true},
        {"false", false},
        {"null", false},
        {"0", false},
        {"-0.0", false},
        {"0.0", false},
        {"1", true},
        {"-3", true},
        {"0.25", true},
        {"18446744073709551615", true},
        {"\"\"", false},
        {"\"0\"", true},
        {"\"false\"", true},
        {"[]", false},
        {"[0]", true},
        {"{}", false},
        {"{\"a\": null}", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json_truth(Json::parse(c.json)), c.truth) << c.json;
    }
}

TEST(JsonMessageText, ShowsStringsBareNumbersAsSentAndTheRestAsJson) {
    // Strings lose their quotes and escapes, and an empty one stays empty, while null becomes "?".
    // 18446744073709551615 is the largest unsigned 64-bit number; handled as signed it would come
    // out as -1.
    const struct {
        const char* json;
        std::string text;
    } cases[] = {
        {R"("Unknown user")", "Unknown user"},
        {R"("")", ""},
        {R"("say \"hi\"")", R"(say "hi")"},
        {"12", "12"},
        {"-7", "-7"},
        {"12.5", "12.5"},
        {"18446744073709551615", "18446744073709551615"},
        {"true", "true"},
        {"null", "?"},
        {R"([1, "a"])", R"([1,"a"])"},
        {R"({"k": 1})", R"({"k":1})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json_message_text(Json::parse(c.json)), c.text) << c.json;
    }
}

TEST(JsonMember, FindsAMemberOfAnObjectAndNullOtherwise) {
    const Json record = Json::parse(R"({"ok": false, "error": "Unknown user", "nothing": null})");

    // Comparing addresses shows that json_member returns a reference to the member itself and not
    // a copy, so the result is valid only as long as `record` is.
    EXPECT_EQ(&json_member(record, "error"), &record["error"]);
    EXPECT_EQ(json_message_text(json_member(record, "error")), "Unknown user");
    // Besides the object: an array and a string that contain the text "error" without having such
    // a member, and null. None of them may throw.
    for (const auto& container : {record, Json::parse(R"(["error"])"), Json("error"), Json()}) {
        EXPECT_TRUE(json_member(container, "missing").is_null()) << container.dump();
        // The object does have an "error", so the second condition lets it pass and the null check
        // applies to the other three.
        EXPECT_TRUE(json_member(container, "error").is_null() || container.is_object());
    }
    // An absent member yields null, and null is shown as "?", so the two calls can be chained
    // without asking first whether the member exists.
    EXPECT_EQ(json_message_text(json_member(record, "seconds_since_activity")), "?");
}

} // namespace
