/*
 * Checks the fixed settings the desktop shell starts with and the rules for links it hands to the
 * system. application_context() supplies the window, the identity, the set of commands the page
 * may call and the data that opener_allows consults. opener_url works without that context and
 * rewrites mail links while leaving the tested web link as it is.
 */
#include "shell/app_context.hpp"

#include <gtest/gtest.h>

namespace vorla::shell {
namespace {

TEST(AppContext, OneMainWindow) {
    auto c = application_context();
    // ASSERT stops the test here, so windows[0] below is never read from an empty list.
    ASSERT_EQ(c.windows.size(), 1u);
    EXPECT_EQ(c.windows[0].label, "main");
    EXPECT_EQ(c.windows[0].width, 1280);
    EXPECT_EQ(c.windows[0].height, 820);
    EXPECT_EQ(c.windows[0].url, "index.html");
    EXPECT_EQ(c.identifier, "net.vorla");
    EXPECT_EQ(c.version, "0.1.0");
    EXPECT_EQ(c.updater_pubkey.size(), 152u);
}

TEST(AppContext, AllowList) {
    auto c = application_context();
    // The exact count makes any added or removed command fail this test, even one that neither
    // list below names.
    EXPECT_EQ(c.allowed_commands.size(), 102u);
    for (const char* granted :
         {"plugin:window|start_dragging", "plugin:window|minimize", "plugin:window|maximize",
          "plugin:window|unmaximize", "plugin:window|close", "plugin:window|is_maximized",
          "plugin:window|internal_toggle_maximize", "plugin:event|listen", "plugin:dialog|save",
          "plugin:opener|open_url", "plugin:updater|check", "plugin:updater|download_and_install",
          "plugin:resources|close"})
        EXPECT_TRUE(c.allowed_commands.contains(granted)) << granted;
    // Names are matched whole: toggle_maximize is refused although internal_toggle_maximize is
    // granted.
    for (const char* refused :
         {"plugin:window|set_title", "plugin:window|set_decorations", "plugin:window|set_size",
          "plugin:window|toggle_maximize", "plugin:window|hide", "plugin:fs|read_file",
          "plugin:shell|execute"})
        EXPECT_FALSE(c.allowed_commands.contains(refused)) << refused;
}

TEST(AppContext, OpenerSchemes) {
    auto c = application_context();
    struct Case {
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://example.org/x", true},
        {"http://a", true},
        {"mailto:a@b", true},
        {"tel:123", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"vorla://localhost/", false},
        {"https://", false},
        {"HTTPS://x", false},
    };
    for (const auto& k : cases) EXPECT_EQ(opener_allows(c, k.url), k.allowed) << k.url;
}

TEST(AppContext, MailLinksKeepOnlyAddressesAndMessageFields) {
    struct Case {
        const char* url;
        const char* opened;
    } cases[] = {
        {"mailto:x@example.test?attach=/root/.ssh/id_rsa", "mailto:x@example.test"},
        {"mailto:x@example.test?subject=Hi&ATTACHMENT=%2Fetc%2Fshadow&body=a%20b&cc=y@e.t",
         "mailto:x@example.test?subject=Hi&body=a%20b&cc=y@e.t"},
        {"MAILTO:a@b.c,d@e.f?Bcc=z@e.t&attach&x-mailer=1#frag", "MAILTO:a@b.c,d@e.f?Bcc=z@e.t"},
        {"mailto:a@b.c?", "mailto:a@b.c"},
        {"mailto:a@b.c", "mailto:a@b.c"},
        {"https://example.com/?attach=1", "https://example.com/?attach=1"},
    };
    for (const auto& c : cases) EXPECT_EQ(opener_url(c.url), c.opened) << c.url;
}

}  // namespace
}  // namespace vorla::shell
