// "ssh.secret.get": the saved secrets of the settings database under the global and the
// per-connection switches, with no control panel saved at all.
#include <gtest/gtest.h>

#include "cp_ipc/bridge_support.h"
#include "ssh_secrets/ssh_secrets.h"
#include "support/temp_dir.h"
#include "text/base64.h"

namespace velkor {
namespace {

using nlohmann::json;

// These constants are compared with dump(), so they hold no line feed. Member order matters,
// because the reply keeps the order in which it came.
constexpr const char* kGlobalOff =
    R"({"ok":false,"code":"mcp_disabled_global","error":"tarnix-mcp access is disabled in Tarnix Settings — do not retry."})";
constexpr const char* kConnectionOff =
    R"({"ok":false,"code":"mcp_disabled_connection","error":"tarnix-mcp access is disabled for this connection — do not retry."})";
constexpr const char* kUnavailable =
    R"({"ok":false,"code":"secret_unavailable","error":"The saved password could not be read from Tarnix (keychain locked or denied)."})";

// Adds the quotes only and escapes nothing, so the text must hold no single quote.
std::string sql_text(const std::string& s) { return "'" + s + "'"; }

class SecretGet : public ::testing::Test {
 protected:
  void SetUp() override {
    // Files of older versions let mcp_enabled be NULL; the current schema no longer does.
    bridge.sql(
        "DROP TABLE ssh_connections;"
        "CREATE TABLE ssh_connections (id INTEGER PRIMARY KEY, name TEXT, host TEXT, username TEXT,"
        " passphrase TEXT, mcp_enabled INTEGER);");
    // Sealed in this process with the same key the bridge uses to open it, which lets row 1 come
    // back as plain text.
    auto sealed = ssh_secrets::encrypt_if_needed("sealed pw ✓");
    ASSERT_TRUE(sealed) << sealed.error();
    // Sealed under another key: it cannot be opened with this one.
    std::vector<std::uint8_t> foreign(60, 'x');
    // The base64 is well formed, so this row gets past decoding and fails only when it is opened.
    // Row 7 already fails at decoding.
    std::string foreign_sealed = std::string(ssh_secrets::kPrefix) + text::base64_encode(foreign);
    bridge.sql(
        "INSERT INTO ssh_connections (id, passphrase, mcp_enabled) VALUES"
        "(1, " +
        sql_text(*sealed) +
        ", 1), (2, 'legacy pw', 1), (3, NULL, 1), (4, '', 1),"
        "(5, 'off pw', 0), (6, 'null flag pw', NULL), (7, 'enc:v1:%%%', 1),"
        "(8, " +
        sql_text(foreign_sealed) + ", 1), (9, 'two pw', 2)");
  }
  // Without an id the key is left out altogether, not sent as null.
  nlohmann::ordered_json get(std::optional<std::int64_t> id) {
    json req{{"op", "ssh.secret.get"}};
    if (id) req["connectionId"] = *id;
    return bridge.call(req);
  }

  // Declared before `bridge`, which is built from its path and must be destroyed first.
  test::TempDir tmp;
  test::TestBridge bridge{tmp.path()};
};

TEST_F(SecretGet, ConnectionsTable) {
  // The switch lets 1 and NULL through and refuses 0 and also 2. A plain text secret is returned
  // as stored. A NULL or empty secret and an unknown id all give a null secret with ok true, while
  // one that cannot be opened is an error.
  const std::vector<std::pair<std::optional<std::int64_t>, std::string>> cases = {
      {1, R"({"ok":true,"data":{"secret":"sealed pw ✓"}})"},
      {2, R"({"ok":true,"data":{"secret":"legacy pw"}})"},
      {3, R"({"ok":true,"data":{"secret":null}})"},
      {4, R"({"ok":true,"data":{"secret":null}})"},
      {5, kConnectionOff},
      {6, R"({"ok":true,"data":{"secret":"null flag pw"}})"},
      {7, kUnavailable},
      {8, kUnavailable},
      {9, kConnectionOff},
      {99, R"({"ok":true,"data":{"secret":null}})"},
      {std::nullopt, R"({"ok":false,"code":"bad_request","error":"connectionId is required"})"},
  };
  for (const auto& [id, reply] : cases) {
    SCOPED_TRACE(id ? std::to_string(*id) : "none");
    EXPECT_EQ(get(id).dump(), reply);
  }
}

TEST_F(SecretGet, GlobalSwitch) {
  // With no row, access is allowed. A stored value is trimmed and compared without case, and
  // anything but the accepted words refuses, including an empty string and the cut-off "tru".
  const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
      {std::nullopt, true}, {" TRUE ", true}, {"1", true}, {"on", true},     {"Yes", true},  {"enabled", true},
      {"0", false},         {"off", false},   {"", false}, {"false", false}, {"tru", false},
  };
  for (const auto& [value, allowed] : cases) {
    SCOPED_TRACE(value.value_or("(no row)"));
    // Clears the previous case's row, so the first case really has none and the insert adds the
    // only one.
    bridge.sql("DELETE FROM settings WHERE key = 'tarnixMcpAccess'");
    if (value) bridge.sql("INSERT INTO settings (key, value) VALUES ('tarnixMcpAccess', " + sql_text(*value) + ")");
    EXPECT_EQ(get(2).dump(), allowed ? R"({"ok":true,"data":{"secret":"legacy pw"}})" : kGlobalOff);
    // The switch is read before the connection: an unknown one is refused too.
    EXPECT_EQ(get(99).dump(), allowed ? R"({"ok":true,"data":{"secret":null}})" : kGlobalOff);
  }
}

}  // namespace
}  // namespace velkor
