// The mode tracker over output pieces as a terminal delivers them, splits included.
#include <gtest/gtest.h>

#include "pty/mode_tracker.h"

namespace velkor::pty {
namespace {

using Modes = std::vector<std::uint16_t>;

// Each case feeds its pieces in order under one id and checks the modes after the first piece and
// again after the last, so a tail left unfinished by one feed has to survive until the next. Modes
// is a vector, so the comparison also fixes the order: 1006;1000 must come back as 1000, 1006.
TEST(ModeTracker, SequencesAcrossPieces) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    Modes want;
    Modes after_first;  // modes after the first piece alone
  };
  // Ends with the question mark that the kept sequences need: the last case sends 1049 without it,
  // and only 1004 is kept.
  const std::string esc = "\x1b[?";
  // With the three bytes of esc, the first piece leaves 303 bytes unfinished, past the 256 in the
  // case's name.
  const std::string digits300(300, '7');
  const std::vector<Case> cases = {
      {"set", {esc + "1049h"}, {1049}, {1049}},
      {"set then reset", {esc + "1049h", esc + "1049l"}, {}, {1049}},
      {"split inside the number", {esc + "10", "49h"}, {1049}, {}},
      {"split after ESC", {"text\x1b", "[?2004h"}, {2004}, {}},
      {"split after ESC [", {"\x1b[", "?2004h"}, {2004}, {}},
      {"several numbers ascending", {esc + "1006;1000h"}, {1000, 1006}, {1000, 1006}},
      {"numbers not kept", {esc + "25l" + esc + "12h"}, {}, {}},
      {"leading zeros", {esc + "02004h"}, {2004}, {2004}},
      {"too large, empty parts, none", {esc + "99999h" + esc + ";;h" + esc + "h"}, {}, {}},
      {"a sign ends the run", {esc + "+2004h"}, {}, {}},
      {"skipped, then a later one applies", {esc + "1049x and " + esc + "1000h"}, {1000}, {1000}},
      {"plain text around",
       {"ls\r\n" + esc + "1049hvim" + esc + "1000;1002;1006h\r\n"},
       {1000, 1002, 1006, 1049},
       {1000, 1002, 1006, 1049}},
      {"given up past 256 bytes", {esc + digits300, "h"}, {}, {}},
      {"other CSI sequences ignored", {"\x1b[1049h\x1b[?1004h"}, {1004}, {1004}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The tracker is one shared instance, so a fresh id per case keeps earlier modes and tails
    // out.
    std::string id = "t-" + std::to_string(n++);
    auto& tracker = ModeTracker::instance();
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
      tracker.feed(id, c.pieces[i]);
      if (i == 0) {
        EXPECT_EQ(tracker.modes(id), c.after_first);
      }
    }
    EXPECT_EQ(tracker.modes(id), c.want);
  }
}

TEST(ModeTracker, IdsAreSeparateAndRemoveForgets) {
  auto& tracker = ModeTracker::instance();
  tracker.feed("a", "\x1b[?1049h\x1b[?10");
  tracker.feed("b", "\x1b[?2004h");
  EXPECT_EQ(tracker.modes("a"), Modes{1049});
  EXPECT_EQ(tracker.modes("b"), Modes{2004});
  tracker.remove("a");
  EXPECT_EQ(tracker.modes("a"), Modes{});
  // The unfinished sequence went with it.
  tracker.feed("a", "00h");
  // Had the tail ending in 10 survived the removal, 00h would have completed it to 1000, a mode
  // that is kept.
  EXPECT_EQ(tracker.modes("a"), Modes{});
  EXPECT_EQ(tracker.modes("never"), Modes{});
}

}  // namespace
}  // namespace velkor::pty
