/*
 * Checks URL parsing, the opening of the official website with the gateway token, and form
 * encoding. One table drives the first two tests: the parser must produce the href column, and the
 * opener must return the opened column and pass it to a recording backend, so no browser starts.
 * The token comes from a config file written into a temporary home before the loop. The last test
 * takes key and value pairs through text and back.
 */
#include "net/url.hpp"

#include <gtest/gtest.h>

#include "common/fs.hpp"
#include "core/paths.hpp"
#include "openclaw/config.hpp"
#include "support/recording_backend.hpp"
#include "support/temp_home.hpp"

namespace brontal::openclaw {
namespace {

// Expected values were taken once from Node's URL and URLSearchParams: `href` is
// `new URL(input).href`; `opened` is that URL with every "token" pair deleted and
// "token=TOKEN" appended, for http(s) on 127.0.0.1, [::1] or localhost only.
struct UrlCase {
  const char* input;
  const char* href;    // nullptr: Node refuses the input
  // Null exactly where href is null, so both tests agree on which inputs are refused.
  const char* opened;  // the address open_official_website opens with the token "TOKEN"
};

const UrlCase kUrlCases[] = {
    {"http://127.0.0.1:18889?a=1&token=old&b=2#x", "http://127.0.0.1:18889/?a=1&token=old&b=2#x",
     "http://127.0.0.1:18889/?a=1&b=2&token=TOKEN#x"},
    {"http://127.0.0.1:18889", "http://127.0.0.1:18889/", "http://127.0.0.1:18889/?token=TOKEN"},
    {"HTTP://LOCALHOST:18889/Path?x=1", "http://localhost:18889/Path?x=1",
     "http://localhost:18889/Path?x=1&token=TOKEN"},
    {"http://localhost:80/", "http://localhost/", "http://localhost/?token=TOKEN"},
    {"https://localhost:443/a/./b/../c", "https://localhost/a/c", "https://localhost/a/c?token=TOKEN"},
    {"http://[::1]:18889/chat", "http://[::1]:18889/chat", "http://[::1]:18889/chat?token=TOKEN"},
    {"http://[0:0:0:0:0:0:0:1]:18889/", "http://[::1]:18889/", "http://[::1]:18889/?token=TOKEN"},
    {"http://127.1:18889/", "http://127.0.0.1:18889/", "http://127.0.0.1:18889/?token=TOKEN"},
    {"http://0x7f.0.0.1/", "http://127.0.0.1/", "http://127.0.0.1/?token=TOKEN"},
    {"http://2130706433/", "http://127.0.0.1/", "http://127.0.0.1/?token=TOKEN"},
    {"http:127.0.0.1:18889/x", "http://127.0.0.1:18889/x", "http://127.0.0.1:18889/x?token=TOKEN"},
    {"http:\\\\127.0.0.1:18889\\a\\b", "http://127.0.0.1:18889/a/b", "http://127.0.0.1:18889/a/b?token=TOKEN"},
    {"http://127.0.0.1:018889/", "http://127.0.0.1:18889/", "http://127.0.0.1:18889/?token=TOKEN"},
    {"http://127.0.0.1:18889/?Token=keep&token=a&token=b", "http://127.0.0.1:18889/?Token=keep&token=a&token=b",
     "http://127.0.0.1:18889/?Token=keep&token=TOKEN"},
    {"http://127.0.0.1:18889/?a+b=c%20d&e=%zz&&f&=g", "http://127.0.0.1:18889/?a+b=c%20d&e=%zz&&f&=g",
     "http://127.0.0.1:18889/?a+b=c+d&e=%25zz&f=&=g&token=TOKEN"},
    {"http://127.0.0.1:18889/?q=%E4%B8%AD%E6%96%87&r=中文",
     "http://127.0.0.1:18889/?q=%E4%B8%AD%E6%96%87&r=%E4%B8%AD%E6%96%87",
     "http://127.0.0.1:18889/?q=%E4%B8%AD%E6%96%87&r=%E4%B8%AD%E6%96%87&token=TOKEN"},
    {"http://127.0.0.1:18889/?x=a*b-c.d_e~f!g'h(i)", "http://127.0.0.1:18889/?x=a*b-c.d_e~f!g%27h(i)",
     "http://127.0.0.1:18889/?x=a*b-c.d_e%7Ef%21g%27h%28i%29&token=TOKEN"},
    {"http://127.0.0.1:18889/a b/中?x=1#frag ment", "http://127.0.0.1:18889/a%20b/%E4%B8%AD?x=1#frag%20ment",
     "http://127.0.0.1:18889/a%20b/%E4%B8%AD?x=1&token=TOKEN#frag%20ment"},
    {"http://127.0.0.1:18889/%2e%2E/x/%2e", "http://127.0.0.1:18889/x/", "http://127.0.0.1:18889/x/?token=TOKEN"},
    {"http://u:p@127.0.0.1:18889/", "http://u:p@127.0.0.1:18889/", "http://u:p@127.0.0.1:18889/?token=TOKEN"},
    {"http://127.0.0.1:18889/#", "http://127.0.0.1:18889/#", "http://127.0.0.1:18889/?token=TOKEN#"},
    {"http://127.0.0.1:18889/?", "http://127.0.0.1:18889/?", "http://127.0.0.1:18889/?token=TOKEN"},
    {"  http://127.0.0.1:18889/\t\n ", "http://127.0.0.1:18889/", "http://127.0.0.1:18889/?token=TOKEN"},
    // Addresses off this machine, and other schemes, are opened without the token.
    {"http://Ex%41mple.COM/", "http://example.com/", "http://example.com/"},
    {"https://example.com/x", "https://example.com/x", "https://example.com/x"},
    {"https://example.com/x?token=old", "https://example.com/x?token=old", "https://example.com/x?token=old"},
    {"ws://127.0.0.1:18889/", "ws://127.0.0.1:18889/", "ws://127.0.0.1:18889/"},
    {"mailto:someone@example.com", "mailto:someone@example.com", "mailto:someone@example.com"},
    {"http://0x/", "http://0.0.0.0/", "http://0.0.0.0/"},
    {"http://a.0x1g/", "http://a.0x1g/", "http://a.0x1g/"},
    {"http://a@b@127.0.0.1/", "http://a%40b@127.0.0.1/", "http://a%40b@127.0.0.1/?token=TOKEN"},
    {"http://localhost./", "http://localhost./", "http://localhost./"},
    {"http://[::ffff:1.2.3.4]/", "http://[::ffff:102:304]/", "http://[::ffff:102:304]/"},
    {"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/", "http://[1:0:0:2::3]/"},
    {"http://256.0.0.1/", nullptr, nullptr},
    {"http://0xffffffffffff/", nullptr, nullptr},
    {"http://99999999999/", nullptr, nullptr},
    {"http://1.2.3.4.5/", nullptr, nullptr},
    {"http://u@:80/", nullptr, nullptr},
    {"http://h:80:90/", nullptr, nullptr},
    {"http://%zz/", nullptr, nullptr},
    {"http://[::1/", nullptr, nullptr},
    {"http://127.0.0.1:65536/", nullptr, nullptr},
    {"http://127.0.0.1:18a/", nullptr, nullptr},
    {"http://exa mple.com/", nullptr, nullptr},
    {"http:///", nullptr, nullptr},
    {"//127.0.0.1/", nullptr, nullptr},
    {"127.0.0.1:18889", nullptr, nullptr},
    {"not a url", nullptr, nullptr},
};

TEST(WebUrl, ParsesAndSerialisesAsBrowsersDo) {
  for (const auto& c : kUrlCases) {
    // Adds the input to any failure message, as the loop would otherwise not show which row
    // failed.
    SCOPED_TRACE(c.input);
    auto u = net::WebUrl::parse(c.input);
    if (!c.href) {
      // If a refused input does parse, the message shows what it was turned into.
      EXPECT_FALSE(u) << (u ? u->href() : "");
      continue;
    }
    ASSERT_TRUE(u) << u.error();
    EXPECT_EQ(u->href(), c.href);
  }
}

// The token is a credential, so rows for other hosts and other schemes must come out unchanged
// from their href. An old token in such an address is left in place too.
TEST(OpenOfficialWebsite, PutsTheTokenOnlyIntoLoopbackAddresses) {
  test::TempHome home;
  // The folder has to exist before the config file can be written into it.
  ASSERT_TRUE(create_dirs(core::product_data_dir()));
  // Stored with blanks around it, while the expected addresses hold a bare TOKEN, so the value is
  // trimmed before use.
  ASSERT_TRUE(write_json_file(openclaw_config_path(), {{"gateway", {{"auth", {{"token", " TOKEN "}}}}}}));
  for (const auto& c : kUrlCases) {
    SCOPED_TRACE(c.input);
    // A new backend for each row, so its list can hold only the address opened by this call.
    test::RecordingBackend backend;
    auto handle = test::make_test_handle(backend);
    auto opened = open_official_website(handle, c.input);
    if (!c.opened) {
      ASSERT_FALSE(opened);
      // The message quotes the input as given, not a cleaned form. The reason after the colon is
      // not pinned.
      EXPECT_TRUE(opened.error().starts_with("Invalid official website URL " + std::string(c.input) + ": "))
          << opened.error();
      // A refused address must not reach the backend.
      EXPECT_TRUE(backend.opened().empty());
      continue;
    }
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(*opened, c.opened);
    // Exactly one address is opened, and it is the same one that is returned.
    EXPECT_EQ(backend.opened(), std::vector<std::string>{c.opened});
  }
}

// A blank is written as "+", so a real plus sign has to become %2B or it would be read back as a
// blank. The pair with empty key and empty value is written as a lone "=", which keeps it apart
// from an empty piece between two "&", which is dropped on reading.
TEST(FormUrlencoded, RoundTripsPairs) {
  net::QueryPairs pairs = {{"a b", "c&d=e"}, {"中", "+"}, {"", ""}};
  std::string text = net::serialize_form_urlencoded(pairs);
  EXPECT_EQ(text, "a+b=c%26d%3De&%E4%B8%AD=%2B&=");
  EXPECT_EQ(net::parse_form_urlencoded(text), pairs);
}

}  // namespace
}  // namespace brontal::openclaw
