// Workspace files through the bridge, on real folders: the bytes written, the relative paths of
// added folders, the keys kept, and the failures that leave a file as it was.
#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "commands/workspace_cmd.h"
#include "bridge/bridge_fixture.h"
#include "support/temp_dir.h"

namespace velkor {
namespace {

using json = velkor::Json;
namespace fs = std::filesystem;

// GoogleTest builds a new fixture object for each test, so every test starts with its own folder
// and its own command table. f is declared after dir and so is destroyed first, while the folder's
// object still exists.
class WorkspaceCommands : public ::testing::Test {
 protected:
  void SetUp() override { commands::workspace::register_commands(f.table); }
  Result<json> call(const char* name, json args) { return f.call(name, std::move(args)); }
  // rel has to be relative: path's operator/ drops the left side when the right side is absolute,
  // and the result would then point outside the test's folder.
  std::string p(const std::string& rel) { return (dir / rel).string(); }
  // Counts the direct children, files and folders alike, without descending. A stray or temporary
  // file therefore shows up as a higher number. A folder that does not exist throws instead of
  // giving 0.
  std::size_t entries(const fs::path& folder) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
  }
  test::TempDir dir;
  test::BridgeFixture f;
};

TEST_F(WorkspaceCommands, CommandsRunOnTheirFilesSlowLane) {
  struct Case {
    const char* command;
    // The name of the argument that holds the path the command works on, as the calls in the other
    // tests pass it. The table has to name the same argument the command reads.
    const char* key;
    bool answer_only;
  } cases[] = {
      {"list_workspaces", "dir", true},
      {"parse_workspace", "path", true},
      {"ensure_workspace", "folderDir", false},
      {"rename_workspace", "wsPath", false},
      {"add_folder_to_workspace", "wsPath", false},
      {"remove_folder_from_workspace", "wsPath", false},
  };
  for (const auto& c : cases) {
    const auto* e = f.table.find(c.command);
    // An assertion that ends the test, since the lines below dereference e.
    ASSERT_NE(e, nullptr) << c.command;
    EXPECT_EQ(e->lane, bridge::Lane::Sync) << c.command;
    EXPECT_EQ(e->runs.queue, bridge::Queue::Slow) << c.command;
    EXPECT_EQ(e->runs.key, c.key) << c.command;
    EXPECT_EQ(e->runs.answer_only, c.answer_only) << c.command;
  }
}

TEST_F(WorkspaceCommands, NewWorkspaceIsWrittenByteForByte) {
  fs::create_directories(dir / "p");
  // The blanks and the tab around the name must be gone from the file name as well as from the
  // folder's "name" in the file.
  auto r = call("ensure_workspace", {{"folderDir", p("p")}, {"name", "  demo \t"}});
  ASSERT_TRUE(r) << r.error();
  // The path goes into the expected text unescaped, so this holds as long as the temporary
  // folder's path has no character that JSON escapes. The text ends at the brace, with no newline
  // after it.
  EXPECT_EQ(test::read_file(dir / "p/demo.code-workspace"),
            "{\n"
            "  \"folders\": [\n"
            "    {\n"
            "      \"name\": \"demo\",\n"
            "      \"path\": \".\",\n"
            "      \"resolved_path\": \"" +
                p("p") +
                "\"\n"
                "    }\n"
                "  ],\n"
                "  \"settings\": {}\n"
                "}");
  EXPECT_EQ(r->dump(), json({{"path", p("p/demo.code-workspace")},
                             {"name", "demo"},
                             {"mainDirectory", p("p")},
                             {"folders", {{{"name", "demo"}, {"path", "."}, {"resolved_path", p("p")}}}}})
                           .dump());

  // Opened again it is read, not written: its bytes stay whatever they are.
  const std::string edited = "{\"folders\":[{\"path\":\".\"},{\"path\":\"../gone\",\"name\":\"g\"}]}";
  test::write_file(dir / "p/demo.code-workspace", edited);
  auto again = call("ensure_workspace", {{"folderDir", p("p")}, {"name", "demo"}});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(test::read_file(dir / "p/demo.code-workspace"), edited);
  EXPECT_EQ((*again)["folders"][0]["resolved_path"], p("p")) << "made canonical";
  // Since p/../gone does not exist it has no canonical form, and the answer is the workspace's
  // folder and the written path joined as text, with the ".." left in.
  EXPECT_EQ((*again)["folders"][1]["resolved_path"], p("p") + "/../gone") << "joined when it cannot be";

  auto parsed = call("parse_workspace", {{"path", p("p/demo.code-workspace")}});
  ASSERT_TRUE(parsed) << parsed.error();
  // The absent name and the absent settings come back as explicit nulls, so the answer has the
  // same keys whatever the file leaves out. The inner braces build an array of two objects.
  EXPECT_EQ(parsed->dump(), json({{"folders",
                                   {{{"name", nullptr}, {"path", "."}, {"resolved_path", p("p")}},
                                    {{"name", "g"}, {"path", "../gone"}, {"resolved_path", p("p") + "/../gone"}}}},
                                  {"settings", nullptr}})
                                .dump());
}

TEST_F(WorkspaceCommands, NamesThatAreNoFileNameAreRefusedAndNothingIsWritten) {
  fs::create_directories(dir / "p");
  struct Case {
    // A std::string and not a C string, because one name holds a NUL byte that would end it early.
    // Its length is given by hand: "Invalid workspace name: " is 24 bytes and a, NUL, b are 3
    // more, hence 27 in the expected error.
    std::string name;
    std::string error;
  } cases[] = {
      {" \t ", "Workspace name cannot be empty"},
      {"../x", "Invalid workspace name: ../x"},
      {"a/b", "Invalid workspace name: a/b"},
      {".", "Invalid workspace name: ."},
      {"..", "Invalid workspace name: .."},
      {std::string("a\0b", 3), std::string("Invalid workspace name: a\0b", 27)},
  };
  for (const auto& c : cases) {
    auto r = call("ensure_workspace", {{"folderDir", p("p")}, {"name", c.name}});
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error);
  }
  auto gone = call("ensure_workspace", {{"folderDir", p("nope")}, {"name", "w"}});
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "Folder does not exist: " + p("nope"));
  EXPECT_EQ(entries(dir / "p"), 0u);
  // The one entry is p itself. This shows that "../x" did not land beside p and that the absent
  // folder nope was not created on the way to its error.
  EXPECT_EQ(entries(dir.path()), 1u);

  ASSERT_TRUE(call("ensure_workspace", {{"folderDir", p("p")}, {"name", "w"}}));
  auto renamed = call("rename_workspace", {{"wsPath", p("p/w.code-workspace")}, {"newName", "../x"}});
  ASSERT_FALSE(renamed);
  EXPECT_EQ(renamed.error(), "Invalid workspace name: ../x");
  EXPECT_TRUE(fs::exists(dir / "p/w.code-workspace"));
  // Joined to p, "../x" would have ended here, one level above the workspace's folder.
  EXPECT_FALSE(fs::exists(dir / "x.code-workspace"));
}

// The examples of a workspace in <root>/Users/u/proj, on real folders.
TEST_F(WorkspaceCommands, AddedFoldersGetPathsRelativeToTheWorkspace) {
  for (const char* d : {"Users/u/proj/lib/core", "Users/u/other", "opt/x"}) fs::create_directories(dir / d);
  const std::string ws = p("Users/u/proj/app.code-workspace");
  test::write_file(ws, "{\"folders\": []}");
  struct Case {
    std::string folder;
    const char* relative;
  } cases[] = {
      {p("Users/u/proj/lib"), "./lib"}, {p("Users/u/proj/lib/core"), "./lib/core"},
      {p("Users/u/proj"), "."},         {p("Users/u"), ".."},
      {p("Users/u/other"), "../other"}, {p("opt/x"), "../../../opt/x"},
  };
  // The cases build on each other: each call appends to the same file, so after case i the list
  // has i + 1 folders and the new one is last. For opt/x the way leads from proj up over u and
  // Users to the root, three times "..", and then down, which gives "../../../opt/x".
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    auto r = call("add_folder_to_workspace", {{"wsPath", ws}, {"folderPath", cases[i].folder}});
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ((*r)["folders"].size(), i + 1);
    const json& added = (*r)["folders"][i];
    EXPECT_EQ(added["path"], cases[i].relative) << cases[i].folder;
    EXPECT_TRUE(added["name"].is_null());
    EXPECT_EQ(added["resolved_path"], cases[i].folder);
    EXPECT_EQ((*r)["name"], "app");
    EXPECT_EQ((*r)["mainDirectory"], p("Users/u/proj"));
  }
  // Through a link the folder's real place counts; the same relative path again writes nothing.
  fs::create_directory_symlink(dir / "Users/u/other", dir / "shortcut");
  // Taken after the six additions. The link resolves to Users/u/other, whose relative path
  // "../other" is already listed, so the count stays at 6 and the bytes stay equal.
  const auto before = test::read_file(ws);
  auto linked = call("add_folder_to_workspace", {{"wsPath", ws}, {"folderPath", p("shortcut")}});
  ASSERT_TRUE(linked) << linked.error();
  EXPECT_EQ((*linked)["folders"].size(), 6u);
  EXPECT_EQ(test::read_file(ws), before);
  // A link to the workspace's folder names it as ".".
  fs::create_directory_symlink(dir / "Users/u/proj", dir / "proj-link");
  // The same file, reached through the link. Both ends must be resolved before they are compared:
  // counted from proj-link as spelled, lib would be "../Users/u/proj/lib" and would be added as a
  // seventh folder.
  const std::string via_link = p("proj-link/app.code-workspace");
  auto own = call("add_folder_to_workspace", {{"wsPath", via_link}, {"folderPath", p("Users/u/proj/lib")}});
  ASSERT_TRUE(own) << own.error();
  EXPECT_EQ((*own)["folders"].size(), 6u) << "./lib is there already";
  EXPECT_EQ((*own)["mainDirectory"], p("proj-link")) << "as given, not made canonical";
}

// Keys the panel does not know (an editor's "extensions", a folder's own setting) survive every
// change; the known keys come first.
TEST_F(WorkspaceCommands, UnknownKeysSurviveAddAndRemove) {
  fs::create_directories(dir / "w/a");
  fs::create_directories(dir / "w/b");
  const std::string ws = p("w/x.code-workspace");
  // The unknown keys stand before, between and after the known ones, and the settings are out of
  // alphabetical order, so the text expected below shows what is moved and what is kept.
  test::write_file(ws, R"({
  "extensions": {"recommendations": ["z.one", "a.two"]},
  "folders": [{"path": "a", "color": "red", "name": "A"}],
  "settings": {"zeta": 1, "alpha": {"y": 2, "b": 3}},
  "launch": {"configurations": []}
})");
  ::chmod(ws.c_str(), 0640);
  auto added = call("add_folder_to_workspace", {{"wsPath", ws}, {"folderPath", p("w/b")}});
  ASSERT_TRUE(added) << added.error();
  // The old folder keeps its path "a" and is not rewritten to "./a", but it gains a resolved_path.
  // Inside settings the keys come out sorted, alpha before zeta, while arrays keep their order,
  // "z.one" before "a.two".
  EXPECT_EQ(test::read_file(ws), std::string(R"({
  "folders": [
    {
      "name": "A",
      "path": "a",
      "resolved_path": ")") + p("w/a") +
                                     R"(",
      "color": "red"
    },
    {
      "name": null,
      "path": "./b",
      "resolved_path": ")" + p("w/b") +
                                     R"("
    }
  ],
  "settings": {
    "alpha": {
      "b": 3,
      "y": 2
    },
    "zeta": 1
  },
  "extensions": {
    "recommendations": [
      "z.one",
      "a.two"
    ]
  },
  "launch": {
    "configurations": []
  }
})");
  struct stat st {};
  ::stat(ws.c_str(), &st);
  // The mask drops the file type bits that st_mode also carries. A newly created file would take
  // its mode from the umask, so 0640 has to be carried over from the file it replaces.
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "the file is replaced, its mode kept";
  // The three are a, b and the workspace file.
  EXPECT_EQ(entries(dir / "w"), 3u) << "no temporary file left";

  // Index 1 is the folder b added above, counted from 0. What remains must still have its unknown
  // key "color", and the file its unknown top-level keys.
  auto removed = call("remove_folder_from_workspace", {{"wsPath", ws}, {"index", 1}});
  ASSERT_TRUE(removed) << removed.error();
  const auto after = json::parse(test::read_file(ws));
  EXPECT_EQ(after["folders"].size(), 1u);
  EXPECT_EQ(after["folders"][0]["color"], "red");
  EXPECT_EQ(after["extensions"]["recommendations"][0], "z.one");
  EXPECT_TRUE(after.contains("launch"));

  ASSERT_TRUE(call("remove_folder_from_workspace", {{"wsPath", ws}, {"index", 0}}));
  // Removing the last folder leaves an empty array, not null or an absent key, and so the file can
  // be read again by the next call, which fails on the index and not on the content.
  EXPECT_EQ(json::parse(test::read_file(ws))["folders"], json::array());
  auto out = call("remove_folder_from_workspace", {{"wsPath", ws}, {"index", 0}});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "Folder index 0 out of range");

  // A file without settings gets null written back.
  test::write_file(ws, R"({"folders": []})");
  ASSERT_TRUE(call("add_folder_to_workspace", {{"wsPath", ws}, {"folderPath", p("w/a")}}));
  EXPECT_TRUE(json::parse(test::read_file(ws))["settings"].is_null());
}

// A file the strict reader refuses fails every command with the reader's words and the place,
// and stays as it was.
TEST_F(WorkspaceCommands, UnreadableFilesFailWithTheirPlaceAndStayUntouched) {
  const std::string ws = p("bad.code-workspace");
  struct Case {
    const char* what;
    std::string content;
    std::string error_start;  // the reader's words; their end is the place
    // Columns count from 1. In the case of folders twice, the second key takes columns 17 to 25,
    // so the error stands at its closing quote. In the deep nesting the brackets begin at column
    // 29, so column 156 is the 128th bracket, which together with the outer object is level 129.
    std::string place;
  } cases[] = {
      {"a comment line", "// my workspace\n{\"folders\": []}", "", " at line 1 column 1"},
      {"a trailing comma", "{\"folders\": [],\n}", "", " at line 2 column 1"},
      {"folders missing", "{\"settings\": {}}", "missing field `folders`", " at line 1 column 16"},
      {"folders twice", "{\"folders\": [], \"folders\": []}", "duplicate field `folders`", " at line 1 column 25"},
      {"a folder's path twice", "{\"folders\": [{\"path\": \"a\",\n \"path\": \"b\"}]}", "duplicate field `path`",
       " at line 2 column 7"},
      {"a number for a path", "{\"folders\": [{\"path\": 5}]}", "invalid type: integer `5`, expected a string", ""},
      {"no object", "[]", "invalid type: sequence, expected struct Workspace", " at line 1 column 2"},
      {"a folder that is text", "{\"folders\": [\"a\"]}", "invalid type: string \"a\", expected struct WorkspaceFolder",
       ""},
      {"a number past any type", "{\"folders\": [], \"settings\": 4E888}", "number overflow parsing '4E888'",
       " at line 1 column 34"},
      // Nesting without end is refused where it passes 128 levels, before anything walks it.
      {"nesting too deep", "{\"folders\": [], \"settings\": " + std::string(5000, '[') + std::string(5000, ']') + "}",
       "recursion limit exceeded", " at line 1 column 156"},
  };
  // The folder to add exists, so a refusal of the add cannot come from a missing folder.
  fs::create_directories(dir / "b");
  for (const auto& c : cases) {
    test::write_file(ws, c.content);
    for (const char* command : {"parse_workspace", "add_folder_to_workspace", "remove_folder_from_workspace"}) {
      json args = std::string(command) == "parse_workspace"           ? json{{"path", ws}}
                  : std::string(command) == "add_folder_to_workspace" ? json{{"wsPath", ws}, {"folderPath", p("b")}}
                                                                      : json{{"wsPath", ws}, {"index", 0}};
      auto r = call(command, args);
      ASSERT_FALSE(r) << c.what << " " << command;
      // An empty error_start matches any text; those cases leave the wording open and check the
      // place. An empty place skips the exact position, but the line above it all still demands "
      // at line " somewhere.
      EXPECT_TRUE(r.error().starts_with(c.error_start)) << c.what << ": " << r.error();
      EXPECT_NE(r.error().find(" at line "), std::string::npos) << c.what << ": " << r.error();
      if (!c.place.empty()) {
        EXPECT_TRUE(r.error().ends_with(c.place)) << c.what << ": " << r.error();
      }
      // Checked after each command and not once per case, because the next command runs on the
      // same file without its being written anew.
      EXPECT_EQ(test::read_file(ws), c.content) << c.what << " " << command;
    }
  }
  // The byte E9 opens a three-byte sequence in UTF-8, but a quote follows it. The error carries no
  // line or column, unlike those in the table.
  test::write_file(ws, "{\"folders\": [\"caf\xE9\"]}");
  EXPECT_EQ(call("parse_workspace", {{"path", ws}}).error(), "stream did not contain valid UTF-8");
  EXPECT_EQ(call("parse_workspace", {{"path", p("none.code-workspace")}}).error(),
            "No such file or directory (os error 2)");
}

TEST_F(WorkspaceCommands, RenameChangesOnlyTheFileName) {
  fs::create_directories(dir / "p");
  ASSERT_TRUE(call("ensure_workspace", {{"folderDir", p("p")}, {"name", "old"}}));
  ASSERT_TRUE(call("ensure_workspace", {{"folderDir", p("p")}, {"name", "taken"}}));
  const std::string content = test::read_file(dir / "p/old.code-workspace");
  auto r = call("rename_workspace", {{"wsPath", p("p/old.code-workspace")}, {"newName", " fresh "}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, p("p/fresh.code-workspace"));
  // The rename moves the bytes as they are. The file still says "old" in its folder's name, since
  // that names the folder and not the workspace.
  EXPECT_EQ(test::read_file(dir / "p/fresh.code-workspace"), content) << "the folder named old stays as it was";
  EXPECT_FALSE(fs::exists(dir / "p/old.code-workspace"));

  // The target exists here, but it is the file itself, so this must succeed and not be reported as
  // a clash.
  auto same = call("rename_workspace", {{"wsPath", p("p/fresh.code-workspace")}, {"newName", "fresh"}});
  ASSERT_TRUE(same) << same.error();
  EXPECT_EQ(*same, p("p/fresh.code-workspace"));
  auto clash = call("rename_workspace", {{"wsPath", p("p/fresh.code-workspace")}, {"newName", "taken"}});
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error(), "File already exists: " + p("p/taken.code-workspace"));
  // The new name is free, so the failure comes from the absent source file.
  auto gone = call("rename_workspace", {{"wsPath", p("p/gone.code-workspace")}, {"newName", "other"}});
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "Rename workspace: No such file or directory (os error 2)");
  // The root has no folder above it. std::filesystem gives "/" as the parent path of "/", so a
  // test for an empty parent would not notice this case.
  auto root = call("rename_workspace", {{"wsPath", "/"}, {"newName", "x"}});
  ASSERT_FALSE(root);
  EXPECT_EQ(root.error(), "No parent for workspace file");
}

TEST_F(WorkspaceCommands, ListingTakesTheExactExtensionInByteOrder) {
  // The contents lack "folders" and would not parse, which shows that listing goes by name and
  // does not read the files. ".code-workspace" is left out because a leading dot starts a file
  // name, not an extension.
  for (const char* name :
       {"c.code-workspace", "b.code-workspace", "A.CODE-WORKSPACE", ".code-workspace", "notes.txt"}) {
    test::write_file(dir / name, "{}");
  }
  fs::create_directories(dir / "folder.code-workspace");
  auto r = call("list_workspaces", {{"dir", dir.path().string()}});
  ASSERT_TRUE(r) << r.error();
  // A folder with the extension is listed too. The files were created c before b, so the order
  // comes from sorting.
  EXPECT_EQ(*r, json({p("b.code-workspace"), p("c.code-workspace"), p("folder.code-workspace")}));
  auto missing = call("list_workspaces", {{"dir", p("none")}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace velkor
