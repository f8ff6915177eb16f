// The probe's pieces that need no program: flag tokens in help texts, versions, claims, the
// schema summary.
#include <gtest/gtest.h>

#include "tool_contract_probe/tool_contract_probe.h"

namespace velkor::tool_contract_probe {
namespace {

// A flag counts when the characters on both sides end the token or the text stops there. The sides
// differ: "[" may stand before a flag, but "]" may not follow it, so "[--resume|--continue]" has
// the flag and "[--resume]" does not. The wide blank and the no-break blank take several bytes
// each in UTF-8 and still separate, while a letter such as "é" does not.
TEST(HelpMentionsFlag, TokenBoundaries) {
  const std::vector<std::tuple<std::string, std::string, bool>> cases = {
      {"  --resume-last   resume the last session", "--resume", false},
      {"usage: gemini [--resume]", "--resume", false},
      {"--resume=ID", "--resume", true},
      {"(--resume <id>)", "--resume", true},
      {"options: --resume", "--resume", true},
      {"--resume", "--resume", true},
      {"x--resume y", "--resume", false},
      {"'--resume'", "--resume", true},
      {"a,--resume,b", "--resume", true},
      {"a:--resume|b", "--resume", true},
      {"[--resume|--continue]", "--resume", true},
      {"\u3000--resume\u00A0", "--resume", true},
      {"é--resume", "--resume", false},
      {"--resumes --resume.", "--resume", false},
      // A later occurrence counts when an earlier one does not.
      {"--resume-last, then --resume <id>", "--resume", true},
      {"-p, --print", "-p", true},
      {"--no-pretty", "-p", false},
      {"", "--resume", false},
  };
  for (const auto& [help, flag, expected] : cases) EXPECT_EQ(help_mentions_flag(help, flag), expected) << help;
}

// Lines holding just blanks, tabs or carriage returns are skipped, and the first other line is the
// version whatever it says. With no such line the result is nullopt, not an empty string.
TEST(ReadVersion, FirstNonBlankLineTrimmed) {
  EXPECT_EQ(read_version("\n\n  0.9.0  \nmore"), "0.9.0");
  EXPECT_EQ(read_version("tool 1.2.3"), "tool 1.2.3");
  EXPECT_EQ(read_version("\r\n\t\n2.0.14 (Claude Code)\r\n"), "2.0.14 (Claude Code)");
  EXPECT_EQ(read_version(" \n \n"), std::nullopt);
  EXPECT_EQ(read_version(""), std::nullopt);
}

TEST(Claims, PolicyAndClaimedFlags) {
  EXPECT_EQ(policy_claim("claude"), (PolicyClaim{{"--allowedTools"}, {"--disallowedTools"}, "csv"}));
  EXPECT_EQ(policy_claim("copilot"), (PolicyClaim{{"--allow-tool"}, {"--deny-tool"}, "repeated"}));
  EXPECT_EQ(policy_claim("gemini"), (PolicyClaim{{"--allowed-tools"}, {}, "csv"}));
  EXPECT_EQ(policy_claim("amp"), (PolicyClaim{{}, {}, "csv"}));
  // An unknown agent has the style "none", whereas amp is known and simply has no flags, so its
  // style stays "csv".
  EXPECT_EQ(policy_claim("nobody"), (PolicyClaim{{}, {}, "none"}));

  // An agent without a claim gives an empty list, so a misspelt name fails the comparison.
  const auto flags_of = [](std::string_view agent) {
    for (const auto& claim : tool_registry::HEADLESS_CLAIMS) {
      if (claim.agent != agent) continue;
      LockRow row;
      row.enableArgs.assign(claim.enableArgs.begin(), claim.enableArgs.end());
      row.resumeFlag = std::string(claim.resumeFlag);
      row.policy = policy_claim(agent);
      return claimed_flags(row);
    }
    return std::vector<std::string>{};
  };
  // The order is fixed: flags from the enabling arguments, then allow, then deny, then resume.
  EXPECT_EQ(flags_of("claude"), (std::vector<std::string>{"-p", "--output-format", "--verbose", "--allowedTools",
                                                          "--disallowedTools", "--resume"}));
  EXPECT_EQ(flags_of("copilot"), (std::vector<std::string>{"-p", "--allow-all-tools", "--no-color", "--output-format",
                                                           "--allow-tool", "--deny-tool", "--resume"}));
  EXPECT_EQ(flags_of("amp"), (std::vector<std::string>{"--stream-json", "--stream-json-thinking"}));
}

// An empty set of observed keys gives the declared summary, any keys the observed one. Both hashes
// are also expected by the reprobe tests for muse, so a change to the schema has to be carried
// into both files.
TEST(SchemaSummary, DeclaredAndObserved) {
  const auto& muse = tool_registry::MUSE_STREAM_SCHEMA;
  auto declared = schema_summary(muse, {});
  EXPECT_EQ(declared.hash, "fnv1a64:199f1d1ab0c8495e");
  EXPECT_EQ(declared.source, "declared");
  std::set<std::string> seven(muse.envelopeKeys.begin(), muse.envelopeKeys.end());
  auto observed = schema_summary(muse, seven);
  EXPECT_EQ(observed.hash, "fnv1a64:097a24860d5f6b7d");
  EXPECT_EQ(observed.source, "observed");

  // The dot is added only between two parts that are not empty.
  EXPECT_EQ(join_path("", "id"), "id");
  EXPECT_EQ(join_path("event", ""), "event");
  EXPECT_EQ(join_path("event", "id"), "event.id");
  EXPECT_EQ(build_platform(), "linux-x86_64");
}

}  // namespace
}  // namespace velkor::tool_contract_probe
