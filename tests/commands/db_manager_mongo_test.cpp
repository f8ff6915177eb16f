// The MongoDB side of the database console against a fake mongosh first on PATH (Debian has no
// mongosh): the URI, the database override, the script wrapping and the reading of the output.
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "commands/db_manager.h"
#include "commands/db_manager_support.h"
#include "support/temp_dir.h"

namespace velkor::test {
namespace {

namespace fs = std::filesystem;
using commands::db_manager::DbConnection;
using commands::db_manager::mongo_script;
using commands::db_manager::mongo_uri;
using commands::db_manager::with_database_override;

DbConnection mongo(std::string host, std::uint16_t port, std::string user, std::string password, std::string db) {
  return DbConnection{
      "i",           "n",          "mongodb",   std::move(host), port, std::move(user), std::move(password),
      std::move(db), std::nullopt, std::nullopt};
}

TEST(MongoUri, BuiltWithEncodedCredentialsOrTakenAsGiven) {
  EXPECT_EQ(mongo_uri(mongo("", 0, "", "", "shop")), "mongodb://localhost:27017/shop");
  EXPECT_EQ(mongo_uri(mongo("", 0, "", "", "")), "mongodb://localhost:27017/");
  EXPECT_EQ(mongo_uri(mongo("", 0, "", "pw", "shop")), "mongodb://:pw@localhost:27017/shop");
  EXPECT_EQ(mongo_uri(mongo("db.example", 27018, "a@b", "p@ss:w/rd", "shop")),
            "mongodb://a%40b:p%40ss%3Aw%2Frd@db.example:27018/shop");
  // A URI in the database field is used as it is, without connection-string mode.
  EXPECT_EQ(mongo_uri(mongo("h", 1, "u", "p", "mongodb+srv://c.example/x")), "mongodb+srv://c.example/x");
  EXPECT_EQ(mongo_uri(mongo("h", 1, "u", "p", "mongodb://c.example/x")), "mongodb://c.example/x");
  EXPECT_EQ(mongo_uri(mongo("h", 1, "", "", "MONGODB://c.example/x")), "mongodb://h:1/MONGODB://c.example/x");
  auto cs = mongo("h", 1, "u", "p", "anything");
  cs.use_connection_string = true;
  EXPECT_EQ(mongo_uri(cs), "anything");
}

TEST(MongoUri, DatabaseOverrideOfAQuery) {
  auto with_cs = [](std::optional<std::string> cs) {
    auto c = mongo("", 0, "", "", "mongodb://h/base");
    c.use_connection_string = true;
    c.connection_string = std::move(cs);
    return c;
  };
  EXPECT_EQ(with_database_override(with_cs("mongodb://h/?tls=true"), "shop").database, "mongodb://h/shop?tls=true");
  EXPECT_EQ(with_database_override(with_cs("mongodb://h///"), "shop").database, "mongodb://h/shop");
  // A connection string that names a database keeps it and gets the override after it.
  EXPECT_EQ(with_database_override(with_cs("mongodb://h/base"), "shop").database, "mongodb://h/base/shop");
  EXPECT_EQ(with_database_override(with_cs(std::nullopt), "shop").database, "mongodb://h/base");
  // The same name, an empty one or none: unchanged.
  EXPECT_EQ(with_database_override(with_cs("mongodb://h/x"), "mongodb://h/base").database, "mongodb://h/base");
  EXPECT_EQ(with_database_override(with_cs("mongodb://h/x"), "").database, "mongodb://h/base");
  EXPECT_EQ(with_database_override(with_cs("mongodb://h/x"), std::nullopt).database, "mongodb://h/base");
  EXPECT_EQ(with_database_override(mongo("", 0, "", "", "shop"), "other").database, "other");
  auto pg = mongo("", 0, "", "", "shop");
  pg.db_type = "postgres";
  EXPECT_EQ(with_database_override(pg, "other").database, "shop");
}

TEST(MongoScript, Wrapping) {
  const std::pair<const char*, const char*> cases[] = {
      {"db.users.find({})", "JSON.stringify(db.users.find({}).toArray())"},
      {"db.users.find({});;", "JSON.stringify(db.users.find({}).toArray())"},
      {"  db.users.find().toArray()  ", "JSON.stringify(db.users.find().toArray())"},
      {"db.users.findOne()", "JSON.stringify(db.users.findOne())"},
      {"db.users.countDocuments()", "JSON.stringify(db.users.countDocuments())"},
      {"db.users.find().forEach(printjson)", "db.users.find().forEach(printjson)"},
      {"  JSON.stringify(db.x.stats())", "  JSON.stringify(db.x.stats())"},
      {"json.stringify(1)", "JSON.stringify(json.stringify(1))"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(mongo_script(in), out) << in;
}

// Where mongosh is looked for: a login shell's `which` first, then the usual places, then the
// bare name; the shells' start-up files belong to a HOME of the test's own.
TEST(FindMongosh, LoginShellThenFixedPlacesThenTheBareName) {
  using commands::db_manager::find_mongosh;
  TempDir home;
  ScopedEnv h("HOME", home.path().c_str());
  ScopedEnv path("PATH", "/usr/bin:/bin");
  auto exe = [](const fs::path& p) {
    fs::create_directories(p.parent_path());
    write_file(p, "#!/bin/sh\n");
    fs::permissions(p, fs::perms::owner_all);
  };
  EXPECT_EQ(find_mongosh(), "mongosh");

  exe(home / ".local/bin/mongosh");
  EXPECT_EQ(find_mongosh(), (home / ".local/bin/mongosh").string());
  exe(home / ".npm-global/bin/mongosh");
  EXPECT_EQ(find_mongosh(), (home / ".npm-global/bin/mongosh").string());

  // Found by bash's login files; the `read` there sees the end of an empty input at once.
  exe(home / "tools/mongosh");
  write_file(home / ".bash_profile", "read line\nPATH=\"$HOME/tools:$PATH\"\n");
  EXPECT_EQ(find_mongosh(), (home / "tools/mongosh").string());

  // A login shell that never answers is given up on, and the search goes on.
  write_file(home / ".bash_profile", "sleep 60\n");
  write_file(home / ".zprofile", "sleep 60\n");
  EXPECT_EQ(find_mongosh(), (home / ".npm-global/bin/mongosh").string());
}

// The fake first on PATH, a HOME of its own (the login shells read no one's start-up files),
// and a folder where the fake records its calls.
class Mongo : public DbConsole {
 protected:
  void SetUp() override {
    DbConsole::SetUp();
    std::string path = std::string(VELKOR_FAKE_MONGOSH_DIR) + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");
    path_env_.emplace("PATH", path.c_str());
    home_env_.emplace("HOME", home.path().c_str());
    state_env_.emplace("VELKOR_FAKE_MONGOSH_STATE", calls.path().c_str());
  }
  void answer(const std::string& out, int status = 0, const std::string& err = "") {
    write_file(calls / "stdout", out);
    write_file(calls / "stderr", err);
    write_file(calls / "status", std::to_string(status));
  }
  std::vector<std::string> argv() const {
    std::vector<std::string> out;
    std::string all = read_file(calls / "argv");
    for (std::size_t at = 0; at < all.size();) {
      auto end = all.find('\0', at);
      out.push_back(all.substr(at, end - at));
      at = end + 1;
    }
    return out;
  }
  TempDir home, calls;
  std::optional<ScopedEnv> path_env_, home_env_, state_env_;
};

TEST_F(Mongo, TheUriTravelsInTheEnvironmentAndThePasswordNeverOnArgv) {
  connect("m", "mongodb", "127.0.0.1", 27017, "a@b", "p@ss:w/rd", "shop");
  answer("[]\n");
  EXPECT_EQ(query("m", "db.users.find({})").value(), result({}, {}));
  auto args = argv();
  ASSERT_EQ(args.size(), 5u);
  EXPECT_EQ(fs::path(args[0]).filename(), "mongosh");
  EXPECT_EQ(std::vector<std::string>(args.begin() + 1, args.end()),
            (std::vector<std::string>{"--nodb", "--quiet", "--eval",
                                      "db = connect(process.env.VELKOR_MONGO_URI); "
                                      "JSON.stringify(db.users.find({}).toArray())"}));
  EXPECT_EQ(read_file(calls / "uri"), "mongodb://a%40b:p%40ss%3Aw%2Frd@127.0.0.1:27017/shop");
  for (const auto& a : args) EXPECT_EQ(a.find("p@ss"), std::string::npos) << a;

  // The connection test runs the same way with its probe.
  EXPECT_EQ(test_connection("mongodb", "", 0, "", "", "").value(), "Connection Success");
  EXPECT_EQ(argv().back(), "db = connect(process.env.VELKOR_MONGO_URI); 1");
  EXPECT_EQ(read_file(calls / "uri"), "mongodb://localhost:27017/");

  // The override reaches the URI.
  connect("cs", "mongodb", "", 0, "", "", "mongodb://h/?tls=true",
          {{"useConnectionString", true}, {"connectionString", "mongodb://h/?tls=true"}});
  ASSERT_TRUE(f.call("db_query", {{"connId", "cs"}, {"query", "db.x.find()"}, {"database", "shop"}}));
  EXPECT_EQ(read_file(calls / "uri"), "mongodb://h/shop?tls=true");
}

TEST_F(Mongo, OutputShapes) {
  connect("m", "mongodb", "", 0, "", "", "shop");
  answer("switched to db shop\n[{\"b\":1,\"a\":\"x\",\"_id\":{\"$oid\":\"65a1\"}},{\"a\":[1, 2]},3]\n");
  EXPECT_EQ(query("m", "db.users.find({})").value(),
            result({"_id", "a", "b"}, {{"{\"$oid\":\"65a1\"}", "x", "1"}, {"", "[1,2]", ""}, {"", "", ""}}));

  answer("{ \"_id\": 1, \"a\": 2 }\n");
  EXPECT_EQ(query("m", "db.users.findOne()").value(), result({"result"}, {{"{ \"_id\": 1, \"a\": 2 }"}}));
  answer("Warning: something\n42\n\n  \n");
  EXPECT_EQ(query("m", "db.users.countDocuments()").value(), result({"result"}, {{"42"}}));
  answer("[1, \"a\"]");
  EXPECT_EQ(query("m", "x").value(), result({}, {{}, {}}));
  answer("[not json\nsecond");
  EXPECT_EQ(query("m", "x").value(), result({"result"}, {{"[not json"}, {"second"}}));

  Json no_output = result({}, {});
  no_output["error"] = "No output";
  answer("switched to db shop\n");
  EXPECT_EQ(query("m", "use('shop')").value(), no_output);

  Json failed = result({}, {});
  failed["error"] = "";
  answer("[{\"a\":1}]", 1);
  EXPECT_EQ(query("m", "db.x.find()").value(), failed);
  answer("", 1, "MongoServerError: bad\n");
  failed["error"] = "MongoServerError: bad\n";
  EXPECT_EQ(query("m", "db.x.find()").value(), failed);
}

TEST_F(Mongo, Listings) {
  connect("m", "mongodb", "", 0, "", "", "");
  answer("admin\nconfig\nlocal\nshop\no'neil\n");
  EXPECT_EQ(f.call("db_get_databases", {{"connId", "m"}}).value(), Json(std::vector<std::string>{"shop", "o'neil"}));
  EXPECT_EQ(argv().back(),
            "db = connect(process.env.VELKOR_MONGO_URI); "
            "db.adminCommand('listDatabases').databases.forEach(d => print(d.name))");

  // No database anywhere: nothing to list, and no mongosh started.
  fs::remove(calls / "argv");
  EXPECT_EQ(f.call("db_get_tables", {{"connId", "m"}}).value(), Json::array());
  EXPECT_FALSE(fs::exists(calls / "argv"));

  answer("users\n");
  Json listed = f.call("db_get_tables", {{"connId", "m"}, {"database", "o'ne\\il\n"}}).value();
  EXPECT_EQ(listed, DbConsole::tables({"users"}));
  EXPECT_EQ(argv().back(),
            "db = connect(process.env.VELKOR_MONGO_URI); "
            "db.getSiblingDB('o\\'ne\\\\il\\n').getCollectionNames().forEach(n => print(n))");
}

}  // namespace
}  // namespace velkor::test
