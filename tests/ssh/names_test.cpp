// tmux session names and session ids.
#include <gtest/gtest.h>

#include <set>

#include "ssh/client.h"

namespace velkor::ssh::client {
namespace {

// Each character outside the accepted set becomes one underscore, and the prefix is added after
// any existing one is removed. The 60-character name shows the cut: 44 characters are kept, 48
// with the prefix.
TEST(TmuxSessionName, Table) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"alice@10.0.0.5:22:1700000000000000000", "vlk_alice_10_0_0_5_22_1700000000000000000"},
      {"vlk_main", "vlk_main"},
      {"vlk_vlk_x", "vlk_vlk_x"},  // the prefix is removed once only
      {"main", "vlk_main"},
      {"my session/1", "vlk_my_session_1"},
      {"caf\xC3\xA9", "vlk_caf_"},  // one "_" for the two-byte character
      {"\xF0\x9F\x98\x80-ok", "vlk__-ok"},
      {"", "vlk_"},
      {"a'b;$(rm)", "vlk_a_b___rm_"},
      {std::string(60, 'x'), "vlk_" + std::string(44, 'x')},
  };
  for (const auto& c : cases) EXPECT_EQ(tmux_session_name(c.in), c.out) << c.in;
  // 4 for the prefix, 5 for alice, 8 for the address, 2 for the port, 19 digits and 3 separators
  // make 41.
  EXPECT_EQ(tmux_session_name("alice@10.0.0.5:22:1700000000000000000").size(), 41u);
}

TEST(SessionId, NamesTheTargetAndIsNeverRepeated) {
  auto id = make_session_id("al:ice", "h@st", 2222);
  EXPECT_TRUE(id.starts_with("al:ice@h@st:2222:")) << id;
  std::set<std::string> ids;
  // The set drops duplicates, so one repeated id would leave fewer than 1000.
  for (int i = 0; i < 1000; ++i) ids.insert(make_session_id("u", "h", 22));
  EXPECT_EQ(ids.size(), 1000u);
}

}  // namespace
}  // namespace velkor::ssh::client
