// Forgetting a host in the OpenSSH known-hosts file, plain and hashed entries alike.
#include "ssh/known_hosts.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/sshd_fixture.h"
#include "support/temp_dir.h"

namespace velkor::ssh::known_hosts {
namespace {

// Reads the whole file as text. A file that can't be opened gives an empty string.
std::string read(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The leading space and the line end belong to the constant, so a host pattern followed by kKey is
// one complete entry.
const std::string kKey = " ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl\n";

TEST(KnownHosts, LivesInTheApplicationFolder) { EXPECT_EQ(path().filename(), "known_hosts"); }

TEST(KnownHosts, PatternNamesNonStandardPortsInBrackets) {
  EXPECT_EQ(host_pattern("example.org", 22), "example.org");
  EXPECT_EQ(host_pattern("example.org", 2222), "[example.org]:2222");
}

// Each entry tests a different near match: another port, a list of names, a marker line and
// upper-case letters.
TEST(KnownHosts, RemovesOnlyTheHostAndPortAsked) {
  test::TempDir dir;
  auto file = dir / "known_hosts";
  test::write_file(file,
                   "# kept comment\n"
                   "example.org" +
                       kKey + "[example.org]:2222" + kKey + "other.org,example.org,10.0.0.1" + kKey +
                       "@cert-authority example.org" + kKey + "EXAMPLE.ORG" + kKey);
  // The plain entry goes as a whole, while the list loses just the one name and keeps its key for
  // the other two. The marker line and the upper-case name stay.
  EXPECT_EQ(forget(file, "example.org", 22), true);
  EXPECT_EQ(read(file),
            "# kept comment\n"
            "[example.org]:2222" +
                kKey + "other.org,10.0.0.1" + kKey + "@cert-authority example.org" + kKey + "EXAMPLE.ORG" + kKey);
  // The marker line and EXAMPLE.ORG are still in the file, yet neither counts as a match, so
  // nothing is removed.
  EXPECT_EQ(forget(file, "example.org", 22), false);
  EXPECT_EQ(forget(file, "example.org", 2222), true);
  EXPECT_EQ(read(file).find("[example.org]:2222"), std::string::npos);
}

TEST(KnownHosts, RemovesHashedEntries) {
  test::TempDir dir;
  auto file = dir / "known_hosts";
  test::write_file(file, "[127.0.0.1]:2200" + kKey + "keep.example" + kKey);
  // OpenSSH's own hashing, so the entry has the real "|1|salt|hash" form.
  auto hashed = test::run_program({"/usr/bin/ssh-keygen", "-H", "-f", file.string()});
  ASSERT_EQ(hashed.status, 0) << hashed.output;
  ASSERT_TRUE(read(file).starts_with("|1|")) << read(file);
  // Only the port differs from the stored entry, and that is enough for the hash not to match.
  EXPECT_EQ(forget(file, "127.0.0.1", 2201), false);
  EXPECT_EQ(forget(file, "127.0.0.1", 2200), true);
  auto left = read(file);
  // Two entries went in, so one line end left means that exactly one was removed.
  EXPECT_EQ(std::count(left.begin(), left.end(), '\n'), 1) << left;
  // ssh-keygen looks up the survivor itself, which shows that its hashed line was not damaged by
  // the rewrite.
  auto found = test::run_program({"/usr/bin/ssh-keygen", "-F", "keep.example", "-f", file.string()});
  EXPECT_EQ(found.status, 0) << found.output;
}

TEST(KnownHosts, ListsTheKeyTypesOfOneHostAndPort) {
  test::TempDir dir;
  auto file = dir / "known_hosts";
  const std::string ecdsa = " ecdsa-sha2-nistp256 AAAAE2VjZHNhLXNoYTItbmlzdHAyNTYAAAAIbmlzdHAyNTYAAABBBA==\n";
  test::write_file(file, "[127.0.0.1]:2200" + ecdsa + "127.0.0.1" + kKey + "other,[127.0.0.1]:2200" + kKey +
                             "[127.0.0.1]:2200" + kKey + "# [127.0.0.1]:2200 ssh-rsa AAAA\n");
  // Two lines give ssh-ed25519 for this host and port, one of them through a name list, but the
  // type is listed once. The ssh-rsa line is a comment and adds nothing.
  EXPECT_EQ(key_types(file, "127.0.0.1", 2200).value(),
            (std::vector<std::string>{"ecdsa-sha2-nistp256", "ssh-ed25519"}));
  EXPECT_EQ(key_types(file, "127.0.0.1", 22).value(), (std::vector<std::string>{"ssh-ed25519"}));
  EXPECT_EQ(key_types(file, "127.0.0.1", 2201).value(), std::vector<std::string>{});
  // Hashed names are found the same way.
  ASSERT_EQ(test::run_program({"/usr/bin/ssh-keygen", "-H", "-f", file.string()}).status, 0);
  EXPECT_EQ(key_types(file, "127.0.0.1", 2200).value(),
            (std::vector<std::string>{"ecdsa-sha2-nistp256", "ssh-ed25519"}));
  // A missing file means no known keys, while a folder in its place, below, is an error.
  EXPECT_EQ(key_types(dir / "none", "127.0.0.1", 2200).value(), std::vector<std::string>{});
  EXPECT_FALSE(key_types(dir.path(), "127.0.0.1", 2200));
}

TEST(KnownHosts, MissingFileIsNothingToForget) {
  test::TempDir dir;
  EXPECT_EQ(forget(dir / "none", "example.org", 22), false);
}

}  // namespace
}  // namespace velkor::ssh::known_hosts
