/*
 * Checks how the text of the test overrides is parsed and how its page part becomes a script for
 * the page. Parsing gives either an error naming the offending key or a value with the known
 * settings as fields and the whole object in all. The script is built from that value and is empty
 * when there is no page object.
 */
#include "shell/test_overrides.hpp"

#include <gtest/gtest.h>

namespace vorla::shell {
namespace {

struct RefusedCase {
    const char* text;
    const char* error;
};

TEST(TestOverrides, RefusesAnythingButTheExpectedShapes) {
    const RefusedCase cases[] = {
        {"[]", "VORLA_TEST_OVERRIDES must be a JSON object"},
        {"{nope", "VORLA_TEST_OVERRIDES must be a JSON object"},
        {"\"x\"", "VORLA_TEST_OVERRIDES must be a JSON object"},
        {R"({"dialogSavePath": 3})", "dialogSavePath must be a non-empty text"},
        {R"({"dialogSavePath": ""})", "dialogSavePath must be a non-empty text"},
        {R"({"ignoreTlsErrors": "yes"})", "ignoreTlsErrors must be true or false"},
        {R"({"page": [1]})", "page must be a JSON object"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_test_overrides(c.text);
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_EQ(parsed.error(), c.error) << c.text;
    }
}

TEST(TestOverrides, ReadsKnownKeysAndKeepsTheRest) {
    // Blank text counts as no overrides, not as malformed JSON.
    auto none = parse_test_overrides("  ");
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->dialog_save_path);
    EXPECT_FALSE(none->ignore_tls_errors);
    EXPECT_EQ(test_overrides_script(*none), "");

    auto parsed = parse_test_overrides(
        R"({"dialogSavePath": "/tmp/x.bin", "ignoreTlsErrors": true, "updaterEndpoint": "https://127.0.0.1:1/m"})");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->dialog_save_path, "/tmp/x.bin");
    EXPECT_TRUE(parsed->ignore_tls_errors);
    // A key without a field of its own is not refused; it stays readable through all.
    EXPECT_EQ(parsed->all["updaterEndpoint"], "https://127.0.0.1:1/m");
    EXPECT_EQ(test_overrides_script(*parsed), "");  // no page object, nothing injected
}

TEST(TestOverrides, PageScriptCannotBreakOutOfTheLiteral) {
    // Line separators and a closing script tag stay inside the escaped JSON text.
    auto parsed = parse_test_overrides(
        "{\"page\": {\"accountBaseUrl\": \"https://127.0.0.1:9\", \"x\": \"\\u2028</script>\"}}");
    ASSERT_TRUE(parsed);
    std::string script = test_overrides_script(*parsed);
    // The input has a space after the colon and the script has none, so the object is written out
    // anew, not copied.
    EXPECT_NE(script.find(R"("accountBaseUrl":"https://127.0.0.1:9")"), std::string::npos)
        << script;
    // Parsing turns the escape into the real U+2028 character; the script must hold the six
    // characters of the escape again.
    EXPECT_NE(script.find("\\u2028"), std::string::npos) << script;
    EXPECT_NE(script.find("__VORLA_TEST__"), std::string::npos);
}

}  // namespace
}  // namespace vorla::shell
