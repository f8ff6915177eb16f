// The bundles on disk, in a temporary home: where they go, what is written, what is rewritten,
// how the installed version is read back, and that nothing is installed on this platform.
#include <plist/plist.h>

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "services/services.h"
#include "support/temp_dir.h"

namespace velkor {
namespace {

namespace fs = std::filesystem;

// These must equal the names of workflows()[0] and workflows()[1]: the tests write bundles through
// those entries and look for them on disk, and in the messages, under these names.
constexpr const char* kTab = "New Velkor Tab Here";
constexpr const char* kWindow = "New Velkor Window Here";

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison and not as an exception.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

fs::path contents(const fs::path& dir, const std::string& name) { return dir / (name + ".workflow") / "Contents"; }

// Members are initialised in the order they are declared: the temporary folder has to exist before
// HOME is pointed at it and before dir is built from it. GoogleTest makes a new fixture for each
// test, so no bundle carries over from one to the next.
class Bundles : public ::testing::Test {
 protected:
  test::TempDir home;
  test::ScopedEnv env{"HOME", home.path().c_str()};
  fs::path dir = home / "Library/Services";

  // Writes a bundle that has an Info.plist but no document, which is enough for reading a version
  // back. Files already in the bundle stay, and the update test relies on that for its markers.
  void write_version(const std::string& name, const std::string& version) {
    fs::create_directories(contents(dir, name));
    test::write_file(contents(dir, name) / "Info.plist", services::info_plist("x." + name, name, version));
  }
};

TEST_F(Bundles, ServicesFolderIsInTheHome) { EXPECT_EQ(services::services_dir(), dir); }

TEST_F(Bundles, WriteWorkflowWritesBothFilesTheSameAtEveryInstallation) {
  const auto& tab = services::workflows()[0];
  // Nothing has created dir yet, so write_workflow has to make the whole folder chain itself.
  services::write_workflow(dir, tab);
  EXPECT_EQ(read(contents(dir, kTab) / "Info.plist"), read(fs::path(VELKOR_SERVICES_FIXTURES) / "tab-Info.plist"));
  const std::string doc = read(contents(dir, kTab) / "Resources/document.wflow");
  EXPECT_NE(doc.find("<string>76656c6b-6f72-4d74-8162-000000000000</string>"), std::string::npos);
  EXPECT_NE(doc.find("--new-tab"), std::string::npos);

  // The first result is deleted so that the comparison sees a second, complete write. Equal bytes
  // mean that the document holds nothing random or time-dependent, its id included.
  fs::remove_all(dir);
  services::write_workflow(dir, tab);
  EXPECT_EQ(read(contents(dir, kTab) / "Resources/document.wflow"), doc);

  const auto& window = services::workflows()[1];
  services::write_workflow(dir, window);
  EXPECT_NE(read(contents(dir, kWindow) / "Info.plist").find("<string>dev.velkor.tarnix.window</string>"),
            std::string::npos);
  EXPECT_NE(read(contents(dir, kWindow) / "Resources/document.wflow").find("touch /tmp/.velkor-open-window"),
            std::string::npos);
  // Nothing but the two files: no temporary file is left behind.
  std::vector<std::string> files;
  // The walk starts at the window bundle, so the tab bundle written earlier does not appear in the
  // list.
  for (const auto& e : fs::recursive_directory_iterator(dir / (std::string(kWindow) + ".workflow"))) {
    if (e.is_regular_file()) files.push_back(fs::relative(e.path(), dir).string());
  }
  // Directory iteration has no specified order, so the list is sorted before it is compared.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{std::string(kWindow) + ".workflow/Contents/Info.plist",
                                             std::string(kWindow) + ".workflow/Contents/Resources/document.wflow"}));
}

TEST_F(Bundles, AFailedDocumentWriteIsReportedAndTheRestKept) {
  // A folder where the document should go.
  fs::create_directories(contents(dir, kTab) / "Resources/document.wflow");
  testing::internal::CaptureStderr();
  services::write_workflow(dir, services::workflows()[0]);
  std::string err = testing::internal::GetCapturedStderr();
  // The end of the message is the reason for the failure, so the check covers the fixed start and
  // the closing newline.
  EXPECT_TRUE(err.starts_with("[Services] Failed to write document.wflow for New Velkor Tab Here: ")) << err;
  EXPECT_TRUE(err.ends_with("\n"));
  // Info.plist is written even though the document failed, so the version still reads back.
  EXPECT_EQ(services::bundle_version(dir, kTab), "0.2.0");
}

TEST_F(Bundles, InstalledVersionFromAnyPropertyListFormat) {
  EXPECT_EQ(services::bundle_version(dir, kTab), std::nullopt) << "no bundle";
  write_version(kTab, "0.1.9");
  EXPECT_EQ(services::bundle_version(dir, kTab), "0.1.9");

  // The binary format reads too.
  plist_t root = plist_new_dict();
  // The dictionary takes ownership of the string node, so freeing root below releases both.
  plist_dict_set_item(root, "CFBundleShortVersionString", plist_new_string("0.2.0"));
  char* bin = nullptr;
  uint32_t len = 0;
  plist_to_bin(root, &bin, &len);
  // The length is passed explicitly because the binary format contains zero bytes, at which a
  // plain C string would end. The buffer is copied here, before it is freed.
  test::write_file(contents(dir, kTab) / "Info.plist", std::string(bin, len));
  plist_to_bin_free(bin);
  plist_free(root);
  EXPECT_EQ(services::bundle_version(dir, kTab), "0.2.0");

  struct Case {
    std::string what, text;
  };
  // Each case overwrites the same Info.plist. Unparsable text, a wrong top-level type, a wrong
  // value type and a missing key must all read as no version, just like a missing bundle.
  for (const auto& c : std::vector<Case>{
           {"not a property list", "garbage\n"},
           {"empty file", ""},
           {"an array on top",
            "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>0.2.0</string></array></plist>"},
           {"not a string",
            "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleShortVersionString</key>"
            "<integer>2</integer></dict></plist>"},
           {"key missing", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict></dict></plist>"},
       }) {
    test::write_file(contents(dir, kTab) / "Info.plist", c.text);
    EXPECT_EQ(services::bundle_version(dir, kTab), std::nullopt) << c.what;
  }
}

TEST_F(Bundles, PresentOnlyWhenBothBundlesExist) {
  EXPECT_FALSE(services::bundles_present(dir));
  // One bundle of the two is not enough.
  fs::create_directories(dir / (std::string(kTab) + ".workflow"));
  EXPECT_FALSE(services::bundles_present(dir));
  // Any kind of entry counts.
  test::write_file(dir / (std::string(kWindow) + ".workflow"), "");
  EXPECT_TRUE(services::bundles_present(dir));
}

TEST_F(Bundles, UpdateRewritesOnlyWhatIsNotAtTheCurrentVersion) {
  // A fresh account: both written, one line each.
  testing::internal::CaptureStdout();
  // A missing bundle has no version to read, so it counts as not current and is written.
  services::update_workflows(dir);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[Services] Installing/updating New Velkor Tab Here → v0.2.0\n"
            "[Services] Installing/updating New Velkor Window Here → v0.2.0\n");
  EXPECT_EQ(services::bundle_version(dir, kTab), "0.2.0");
  EXPECT_EQ(services::bundle_version(dir, kWindow), "0.2.0");

  // Both current: nothing is touched (a file of our own inside each bundle survives).
  test::write_file(contents(dir, kTab) / "keep", "");
  test::write_file(contents(dir, kWindow) / "keep", "");
  testing::internal::CaptureStdout();
  services::update_workflows(dir);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(fs::exists(contents(dir, kTab) / "keep"));

  // An older tab bundle, with a leftover .service of its name: only the tab is redone.
  write_version(kTab, "0.1.0");
  fs::create_directories(dir / (std::string(kTab) + ".service/Contents"));
  testing::internal::CaptureStdout();
  services::update_workflows(dir);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Services] Installing/updating New Velkor Tab Here → v0.2.0\n");
  EXPECT_FALSE(fs::exists(contents(dir, kTab) / "keep"));
  EXPECT_FALSE(fs::exists(dir / (std::string(kTab) + ".service")));
  EXPECT_TRUE(fs::exists(contents(dir, kWindow) / "keep"));
  EXPECT_EQ(services::bundle_version(dir, kTab), "0.2.0");
}

TEST_F(Bundles, NothingIsInstalledOnThisPlatform) {
  EXPECT_FALSE(services::install_supported());
  testing::internal::CaptureStdout();
  services::ensure_services();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // HOME points into the temporary folder, and the fixture computes dir without creating it, so
  // any installation would show up here.
  EXPECT_FALSE(fs::exists(home / "Library"));
}

}  // namespace
}  // namespace velkor
