// The page's policy admits the saved control panel's origin and nothing wider.
#include <gtest/gtest.h>

#include <string>

#include "lib/app_context.h"

namespace velkor {
namespace {

// connect-src stands between two other directives, so the tests can see that both neighbours come
// through unchanged.
constexpr const char* kBase = "default-src 'self'; connect-src 'self'; object-src 'none'";

TEST(PagePolicy, AdmitsOnlyThePanelsOrigin) {
  struct Case {
    const char* url;
    // Ends with the semicolon on purpose: "connect-src 'self';" then matches only if nothing at
    // all was added to the directive.
    const char* connect;  // the connect-src directive that results
  };
  // An accepted URL is cut down to scheme, host and port and added twice, the second time for
  // WebSockets: http brings ws and https brings wss. Paths and trailing slashes are dropped.
  const Case cases[] = {
      {"http://127.0.0.1:8080", "connect-src 'self' http://127.0.0.1:8080 ws://127.0.0.1:8080;"},
      {"http://127.0.0.1:8080///", "connect-src 'self' http://127.0.0.1:8080 ws://127.0.0.1:8080;"},
      {"https://panel.example/base/path", "connect-src 'self' https://panel.example wss://panel.example;"},
      {"https://[::1]:9443", "connect-src 'self' https://[::1]:9443 wss://[::1]:9443;"},
      // Nothing that could widen the policy or end the directive gets in.
      {"", "connect-src 'self';"},
      {"ftp://panel.example", "connect-src 'self';"},
      {"panel.example", "connect-src 'self';"},
      {"http://*", "connect-src 'self';"},
      {"http://a.example; script-src *", "connect-src 'self';"},
      {"http://a.example 'unsafe-eval'", "connect-src 'self';"},
      {"http://user:pw@a.example", "connect-src 'self';"},
      {"http://a.example,b.example", "connect-src 'self';"},
      {"http://", "connect-src 'self';"},
  };
  for (const auto& c : cases) {
    std::string out = policy_admitting_panel(kBase, c.url);
    EXPECT_NE(out.find(c.connect), std::string::npos) << c.url << " -> " << out;
    EXPECT_TRUE(out.starts_with("default-src 'self'; ")) << c.url;
    EXPECT_TRUE(out.ends_with("; object-src 'none'")) << c.url;
  }
}

TEST(PagePolicy, BuiltInPolicyHasTheDirectiveToWiden) {
  auto ctx = build_context();
  ASSERT_TRUE(ctx) << ctx.error();
  // Run on the policy the application really ships, since kBase would not reveal a change there.
  // The match up to the semicolon also requires 'self' to be the directive's only source
  // beforehand and another directive to follow it.
  std::string out = policy_admitting_panel(ctx->content_security_policy, "http://127.0.0.1:1");
  EXPECT_NE(out.find("connect-src 'self' http://127.0.0.1:1 ws://127.0.0.1:1;"), std::string::npos) << out;
}

}  // namespace
}  // namespace velkor
