// Who gets through the test host's door: the token (query or cookie), the Host and the Origin.
#include <gtest/gtest.h>

#include <set>

#include "host/testhost/admission.h"

namespace velkor::testhost {
namespace {

// Both tokens have 64 characters and differ only in the last one, so a comparison that stops early
// would take the wrong token for the right one.
const std::string kToken(64, 'a');
const std::string kOther = std::string(63, 'a') + "b";
constexpr std::uint16_t kPort = 4711;

struct Case {
  const char* name;
  RequestFacts facts;
  const char* refusal;  // nullptr: admitted
};

// Each row gives the target, the Host, the Origin and the cookie header in this order, with
// `nullopt` for a header that was not sent. The expected text names the check that refuses, so a
// row cannot pass because of some other refusal.
TEST(TesthostAdmission, TokenHostAndOriginDecide) {
  const std::string q = "/?token=" + kToken;
  const std::string c = "velkor_token=" + kToken;
  const std::string other_cookie = "velkor_token=" + kOther;
  // The wrong value comes first, so looking only at the first cookie of that name would refuse a
  // request that has to be admitted.
  const std::string two_cookies = "theme=dark; velkor_token=" + kOther + "; velkor_token=" + kToken;
  const std::string ws = "/ipc?label=velkor-1&token=" + kToken;
  // This token has 63 characters, the next one 66 with the right 64 in front: neither a prefix nor
  // an extension may match.
  const std::string q_short = "/?token=" + kToken.substr(0, 63);
  const std::string q_prefix = "/?token=" + kToken + "00";
  const std::string q_other = "/?token=" + kOther;
  // One name is the beginning of "token" and the other ends with it, so only a comparison of the
  // whole name refuses both.
  const std::string wrong_name = "/?tok=" + kToken + "&xtoken=" + kToken;
  const std::string lookalike = "velkor_tokenx=" + kToken;
  const std::string token_as_path = "/" + kToken;
  constexpr const char* kHost = "Forbidden: unknown host\n";
  constexpr const char* kOrigin = "Forbidden: foreign origin\n";
  constexpr const char* kTok = "Forbidden: missing or wrong token\n";
  const std::vector<Case> cases = {
      {"token in query", {q, "127.0.0.1:4711", std::nullopt, std::nullopt}, nullptr},
      {"localhost host", {q, "localhost:4711", std::nullopt, std::nullopt}, nullptr},
      {"own origin", {q, "127.0.0.1:4711", "http://127.0.0.1:4711", std::nullopt}, nullptr},
      {"localhost origin", {q, "127.0.0.1:4711", "http://localhost:4711", std::nullopt}, nullptr},
      {"token in cookie", {"/assets/x.js", "127.0.0.1:4711", std::nullopt, c}, nullptr},
      {"one of two cookies", {"/", "127.0.0.1:4711", std::nullopt, two_cookies}, nullptr},
      {"socket with label", {ws, "127.0.0.1:4711", "http://127.0.0.1:4711", std::nullopt}, nullptr},
      {"no token", {"/", "127.0.0.1:4711", std::nullopt, std::nullopt}, kTok},
      {"empty token", {"/?token=", "127.0.0.1:4711", std::nullopt, "velkor_token="}, kTok},
      {"wrong token", {q_other, "127.0.0.1:4711", std::nullopt, std::nullopt}, kTok},
      {"token cut short", {q_short, "127.0.0.1:4711", std::nullopt, std::nullopt}, kTok},
      {"token with more", {q_prefix, "127.0.0.1:4711", std::nullopt, std::nullopt}, kTok},
      {"wrong cookie", {"/", "127.0.0.1:4711", std::nullopt, other_cookie}, kTok},
      {"other parameter names", {wrong_name, "127.0.0.1:4711", std::nullopt, lookalike}, kTok},
      {"token in path only", {token_as_path, "127.0.0.1:4711", std::nullopt, std::nullopt}, kTok},
      {"foreign host", {q, "evil.test:4711", std::nullopt, std::nullopt}, kHost},
      {"host without port", {q, "127.0.0.1", std::nullopt, std::nullopt}, kHost},
      {"host other port", {q, "127.0.0.1:4712", std::nullopt, std::nullopt}, kHost},
      {"no host", {q, std::nullopt, std::nullopt, std::nullopt}, kHost},
      {"foreign origin", {q, "127.0.0.1:4711", "http://evil.test", std::nullopt}, kOrigin},
      {"origin other port", {q, "127.0.0.1:4711", "http://127.0.0.1:4712", std::nullopt}, kOrigin},
      {"https origin", {q, "127.0.0.1:4711", "https://127.0.0.1:4711", std::nullopt}, kOrigin},
      {"null origin", {q, "127.0.0.1:4711", "null", std::nullopt}, kOrigin},
      {"origin with path", {q, "127.0.0.1:4711", "http://127.0.0.1:4711/", std::nullopt}, kOrigin},
  };
  for (const auto& c : cases) {
    auto r = refuse(c.facts, kToken, kPort);
    // The whole text is compared, including its line break; an admitted request gives `nullopt`,
    // not an empty text.
    if (c.refusal) EXPECT_EQ(r, std::optional<std::string>(c.refusal)) << c.name;
    else EXPECT_EQ(r, std::nullopt) << c.name;
  }
}

TEST(TesthostAdmission, QueryValuesAreFormDecoded) {
  EXPECT_EQ(query_value("/ipc?label=velkor-1&token=t", "label"), "velkor-1");
  // "%2D" becomes "-" and "+" becomes a space, so "a%2Db+c" reads "a-b c".
  EXPECT_EQ(query_value("/ipc?token=t&label=a%2Db+c", "label"), "a-b c");
  EXPECT_EQ(query_value("/ipc?label=&x=1", "label"), "");
  // A name without "=" counts as present with an empty value, which differs from the `nullopt` for
  // a name that is missing.
  EXPECT_EQ(query_value("/ipc?label", "label"), "");
  EXPECT_EQ(query_value("/ipc?a=%zz%4", "a"), "%zz%4");  // broken escapes stay as sent
  EXPECT_EQ(query_value("/ipc?a=1&a=2", "a"), "1");
  // The query ends at "#", and a "?" is needed to begin it, so nothing in the fragment is ever
  // taken as a parameter.
  EXPECT_EQ(query_value("/ipc#label=x", "label"), std::nullopt);
  EXPECT_EQ(query_value("/ipc?x=1#label=x", "label"), std::nullopt);
  EXPECT_EQ(query_value("/ipc", "label"), std::nullopt);
  EXPECT_EQ(target_path("/?cwd=%2Ftmp"), "/");
  EXPECT_EQ(target_path("/ipc"), "/ipc");
  // Spaces around the name and around the value are dropped, and the pair need not be the first.
  EXPECT_EQ(cookie_value("a=1;  velkor_token = x ;b=2", "velkor_token"), "x");
  EXPECT_EQ(cookie_value("a=1", "velkor_token"), std::nullopt);
}

TEST(TesthostAdmission, TokensAreFreshHexAndTheCookieStaysOnThisSite) {
  std::set<std::string> seen;
  // The set keeps equal tokens only once, so a size of 8 after 8 rounds means that none was
  // repeated.
  for (int i = 0; i < 8; ++i) {
    auto t = new_token();
    EXPECT_EQ(t.size(), 64u);
    EXPECT_EQ(t.find_first_not_of("0123456789abcdef"), std::string::npos) << t;
    seen.insert(t);
  }
  EXPECT_EQ(seen.size(), 8u);
  // `HttpOnly` hides the cookie from scripts, and `SameSite=Strict` keeps browsers from sending it
  // with requests that start on another site.
  EXPECT_EQ(token_cookie("abc"), "velkor_token=abc; HttpOnly; SameSite=Strict; Path=/");
  // Two empty secrets are equal as texts but must not match, otherwise an unset token would admit
  // a request without one.
  EXPECT_FALSE(same_secret("", ""));
  EXPECT_FALSE(same_secret("ab", "abc"));
  EXPECT_TRUE(same_secret("abc", "abc"));
}

}  // namespace
}  // namespace velkor::testhost
