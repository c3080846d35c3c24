// trellan-publish check: a good distribution passes; each broken one gives
// exactly the one finding that names what is wrong.
#include <gtest/gtest.h>

#include <functional>

#include "distribution_check.h"
#include "testkit/signing_fixtures.h"
#include "testkit/temp_folder.h"
#include "testkit/zip_builder.h"
#include "tool_test_support.h"

namespace trellan {
namespace {

using testkit::TempFolder;
using testkit::ZipItem;

// The files of the signed fixture distribution and its signed release manifest.
constexpr const wchar_t* kDistributionFiles[] = {
    L"box\\BoxConfig\\LocalToolList.dat", L"box\\AllTrellan.zip",          L"box\\ToolList\\12_3.zip",
    L"box\\ToolList\\7_1.zip",            L"box\\BoxConfig\\Release.txt", L"box\\BoxConfig\\Release.txt.sig"};

// A copy of the fixture distribution in a scratch folder, to be broken.
class Distribution {
 public:
  // Creates the parent folder before its subfolders, because CreateDirectoryW makes one level
  // only; the results go unchecked, since a missing folder makes the writes below fail. Each file
  // is then copied from the "distribution" fixture tree under the same relative name.
  Distribution() {
    for (const wchar_t* folder : {L"box", L"box\\BoxConfig", L"box\\ToolList"})
      ::CreateDirectoryW((m_folder / folder).c_str(), nullptr);
    // Once one copy fails, && skips the rest; a copy that reads back empty also counts as failed,
    // so copied() stays true only when all six files are in place with some bytes.
    for (const std::wstring name : kDistributionFiles) {
      m_copied = m_copied &&
                 testkit::WriteFileBytes(m_folder / name, testkit::SigningFixtureBytes(L"distribution\\" + name)) &&
                 !testkit::ReadFileBytes(m_folder / name).empty();
    }
  }
  // Every test asserts this before breaking anything, so a missing fixture is not mistaken for a
  // finding.
  bool copied() const { return m_copied; }
  // Names use backslashes and are relative to the scratch folder, which is the root handed to the
  // check; findings spell the same paths with forward slashes.
  std::wstring Path(const std::wstring& name) const { return m_folder / name; }
  const std::wstring& root() const { return m_folder.path(); }

 private:
  TempFolder m_folder;
  bool m_copied = true;
};

// CheckDistribution takes the key's bytes, not a path; an empty string means signatures are not
// checked.
std::string Key(const wchar_t* name) { return testkit::SigningFixtureBytes(name); }

// A client, an uninstaller and a client.cfg at the top level; CoreWithAnUnsafeName adds one entry
// to these so that the only finding is about the added name.
std::vector<ZipItem> CoreItems() {
  return {ZipItem("Vornecast.exe", "MZ client"), ZipItem("Uninstall.exe", "MZ uninstaller"),
          ZipItem("client.cfg", "client=KavomiZorvex\r\n")};
}

TEST(PublishCheckTest, TheFixtureDistributionHasNoFinding) {
  Distribution distribution;
  ASSERT_TRUE(distribution.copied());
  const publish::DistributionReport signedReport = publish::CheckDistribution(distribution.root(), Key(L"publisher.pem"));
  EXPECT_TRUE(signedReport.findings.empty()) << testing::PrintToString(signedReport.findings);
  // Six files are copied, yet `checked` must hold exactly five entries.
  EXPECT_EQ(signedReport.checked.size(), 5u) << testing::PrintToString(signedReport.checked);
  // Without a key the same distribution has no finding either.
  EXPECT_TRUE(publish::CheckDistribution(distribution.root(), "").findings.empty());
}

TEST(PublishCheckTest, AManifestSignedWithAnotherKeyIsAFinding) {
  Distribution distribution;
  ASSERT_TRUE(distribution.copied());
  // The files and the manifest are untouched, so only the signature check can give the one finding
  // allowed.
  const publish::DistributionReport report = publish::CheckDistribution(distribution.root(), Key(L"other.pem"));
  ASSERT_EQ(report.findings.size(), 1u) << testing::PrintToString(report.findings);
  EXPECT_NE(report.findings[0].find(L"box/BoxConfig/Release.txt: the signature box/BoxConfig/Release.txt.sig does not "
                                    L"verify with the key"),
            std::wstring::npos)
      << testing::PrintToString(report.findings[0]);
  // Either of two keys will do.
  EXPECT_TRUE(publish::CheckDistribution(distribution.root(), Key(L"other.pem") + Key(L"publisher.pem")).findings.empty());
}

// One way to break the copied distribution and the one finding it must give. Cases that rewrite a
// listed file run without the key: PublishOutputTest shows that with the key a rewritten
// AllTrellan.zip also draws a "has ..." size finding, which would make two.
struct BrokenCase {
  const char* name;
  bool withKey;  // checked with the publisher's key (else signatures are not looked at)
  // Takes the Distribution as const because it changes only files on disk; returns false when the
  // change itself failed.
  std::function<bool(const Distribution&)> breakIt;
  std::wstring finding;  // the one finding expected, or a part of it
};

class PublishBrokenTest : public testing::TestWithParam<BrokenCase> {};

TEST_P(PublishBrokenTest, GivesExactlyItsFinding) {
  const BrokenCase& c = GetParam();
  Distribution distribution;
  ASSERT_TRUE(distribution.copied());
  // A write or delete that failed stops the case here, instead of showing up as a wrong or missing
  // finding.
  ASSERT_TRUE(c.breakIt(distribution));
  const publish::DistributionReport report =
      publish::CheckDistribution(distribution.root(), c.withKey ? Key(L"publisher.pem") : "");
  // Exactly one: a break that also trips a second check fails the case, whatever the first finding
  // says.
  ASSERT_EQ(report.findings.size(), 1u) << testing::PrintToString(report.findings);
  EXPECT_NE(report.findings.front().find(c.finding), std::wstring::npos)
      << testing::PrintToString(report.findings.front());
}

// Each of these helpers returns whether the change took effect, which breakIt passes on to the
// assertion in the test.
bool Write(const Distribution& d, const wchar_t* name, const std::string& bytes) {
  return testkit::WriteFileBytes(d.Path(name), bytes);
}
bool Delete(const Distribution& d, const wchar_t* name) { return ::DeleteFileW(d.Path(name).c_str()) != FALSE; }
bool Zip(const Distribution& d, const wchar_t* name, const std::vector<ZipItem>& items) {
  return testkit::WriteZip(d.Path(name), items);
}

INSTANTIATE_TEST_SUITE_P(
    Distributions, PublishBrokenTest,
    testing::Values(
        BrokenCase{"MissingManifestSignature", true,
                   [](const Distribution& d) { return Delete(d, L"box\\BoxConfig\\Release.txt.sig"); },
                   L"box/BoxConfig/Release.txt: no readable signature box/BoxConfig/Release.txt.sig"},
        BrokenCase{"MissingManifest", true,
                   [](const Distribution& d) { return Delete(d, L"box\\BoxConfig\\Release.txt"); },
                   L"box/BoxConfig/Release.txt: missing: copies with the key install nothing"},
        BrokenCase{"ManifestSignedWithAnotherKey", true,
                   [](const Distribution& d) {
                     // A signature from the fixtures that the publisher's key does not verify, in
                     // place of the good one.
                     return Write(d, L"box\\BoxConfig\\Release.txt.sig",
                                  testkit::SigningFixtureBytes(L"distribution-release.other.sig"));
                   },
                   L"box/BoxConfig/Release.txt: the signature box/BoxConfig/Release.txt.sig does not verify with the key"},
        BrokenCase{"ChangedAfterListing", true,
                   [](const Distribution& d) {
                     // The manifest lists 43 bytes; this text is 15 for "# local tools\r\n", 28
                     // for the record with its line end and 11 for "# changed\r\n", 54 in all.
                     return Write(d, L"box\\BoxConfig\\LocalToolList.dat",
                                  "# local tools\r\n7|1|Demo|Local Tool|demo|1\r\n# changed\r\n");
                   },
                   L"box/BoxConfig/LocalToolList.dat: has 54 bytes, its line in box/BoxConfig/Release.txt says 43"},
        BrokenCase{"SameSizeOtherBytes", true,
                   [](const Distribution& d) {
                     // Still 43 bytes, the size the manifest lists, with one digit changed, so the
                     // size check passes and only the SHA-256 comparison can catch it.
                     return Write(d, L"box\\BoxConfig\\LocalToolList.dat",
                                  "# local tools\r\n7|1|Demo|Local Tool|demo|2\r\n");
                   },
                   L"box/BoxConfig/LocalToolList.dat: its SHA-256 is not the one its line in box/BoxConfig/Release.txt"},
        BrokenCase{"PackageNotListed", true,
                   [](const Distribution& d) {
                     // The bytes of another served package under a new name of the same form, so
                     // the archive checks pass and only the manifest's listing is at fault.
                     return Write(d, L"box\\ToolList\\9_9.zip", testkit::SigningFixtureBytes(L"distribution\\box\\ToolList\\12_3.zip"));
                   },
                   L"box/ToolList/9_9.zip: not listed in box/BoxConfig/Release.txt"},
        BrokenCase{"ListedButNotServed", true,
                   [](const Distribution& d) { return Delete(d, L"box\\ToolList\\12_3.zip"); },
                   L"box/BoxConfig/Release.txt: lists box/ToolList/12_3.zip, which this distribution does not serve"},
        BrokenCase{"MalformedSignature", true,
                   [](const Distribution& d) { return Write(d, L"box\\BoxConfig\\Release.txt.sig", "not a signature"); },
                   L"box/BoxConfig/Release.txt: the signature box/BoxConfig/Release.txt.sig is neither a DER ECDSA signature"},
        BrokenCase{"SignatureFarTooLarge", true,
                   [](const Distribution& d) {
                     // 100000 bytes, far beyond the 4 KiB (4096 bytes) the finding names as the
                     // limit.
                     return Write(d, L"box\\BoxConfig\\Release.txt.sig", std::string(100000, '\x30'));
                   },
                   L"box/BoxConfig/Release.txt: no readable signature box/BoxConfig/Release.txt.sig of at most 4 KiB"},
        BrokenCase{"CoreWithoutUninstaller", false,
                   [](const Distribution& d) {
                     // The client alone, at the top level where it belongs; only the uninstaller
                     // is missing.
                     return Zip(d, L"box\\AllTrellan.zip", {ZipItem("Vornecast.exe", "MZ client")});
                   },
                   L"box/AllTrellan.zip: holds no Uninstall.exe at its top level"},
        BrokenCase{"CoreWithTheClientInAFolder", false,
                   [](const Distribution& d) {
                     // Both names are present, but "Zorvex/Vornecast.exe" sits in a folder, and
                     // only top-level entries count.
                     return Zip(d, L"box\\AllTrellan.zip",
                                {ZipItem("Zorvex/Vornecast.exe", "MZ client"), ZipItem("Uninstall.exe", "MZ")});
                   },
                   L"box/AllTrellan.zip: holds no Vornecast.exe at its top level"},
        BrokenCase{"CoreWithAnUnsafeName", false,
                   [](const Distribution& d) {
                     std::vector<ZipItem> items = CoreItems();
                     items.emplace_back("../evil.exe", "MZ");
                     return Zip(d, L"box\\AllTrellan.zip", items);
                   },
                   L"box/AllTrellan.zip: the entry \"../evil.exe\" has an unsafe name"},
        BrokenCase{"MissingCore", false, [](const Distribution& d) { return Delete(d, L"box\\AllTrellan.zip"); },
                   L"box/AllTrellan.zip: missing"},
        BrokenCase{"ToolPackageWithAnUnsafeName", false,
                   [](const Distribution& d) {
                     // A name with a drive letter, which must draw the same unsafe-name finding as
                     // "../" does in the core archive.
                     return Zip(d, L"box\\ToolList\\12_3.zip",
                                {ZipItem("12_3.txt", "plug-in"), ZipItem("C:/Windows/evil.dll", "MZ")});
                   },
                   L"box/ToolList/12_3.zip: the entry \"C:/Windows/evil.dll\" has an unsafe name"},
        BrokenCase{"ToolPackageThatIsNoZip", false,
                   [](const Distribution& d) { return Write(d, L"box\\ToolList\\12_3.zip", "<html>404</html>"); },
                   L"box/ToolList/12_3.zip: cannot be opened as a zip archive"},
        BrokenCase{"ToolPackageNotNamedAfterAKey", false,
                   [](const Distribution& d) { return Zip(d, L"box\\ToolList\\readme.zip", {ZipItem("a.txt", "a")}); },
                   L"box/ToolList/readme.zip: is not named after a product key"},
        BrokenCase{"LocalToolWithoutItsFolder", false,
                   [](const Distribution& d) {
                     // 7_1 is a local tool in the tool list, so its package must hold a top-level
                     // folder of that name; a file at the top level does not count.
                     return Zip(d, L"box\\ToolList\\7_1.zip", {ZipItem("DemoTool.exe", "MZ demo tool")});
                   },
                   L"box/ToolList/7_1.zip: holds no folder \"7_1\" at its top level"},
        BrokenCase{"LocalToolWithoutPackage", false,
                   [](const Distribution& d) { return Delete(d, L"box\\ToolList\\7_1.zip"); },
                   L"box/ToolList/7_1.zip: missing, though the tool list names 7_1 a local tool"},
        BrokenCase{"ToolListRecordTooShort", false,
                   [](const Distribution& d) {
                     // Checked without the key, the rewritten list draws no size or hash finding;
                     // its second line, "12|3|Virarovoz", has 3 fields and gives the one finding.
                     return Write(d, L"box\\BoxConfig\\LocalToolList.dat",
                                  "7|1|Demo|Local Tool|demo|1\r\n12|3|Virarovoz\r\n");
                   },
                   L"box/BoxConfig/LocalToolList.dat:2: skipped by the installer: 3 fields"},
        BrokenCase{"MissingToolList", false,
                   [](const Distribution& d) {
                     // The list and the local tool's package both go; the case passes only if that
                     // leaves the one finding about the list.
                     return Delete(d, L"box\\BoxConfig\\LocalToolList.dat") && Delete(d, L"box\\ToolList\\7_1.zip");
                   },
                   L"box/BoxConfig/LocalToolList.dat: missing"}),
    [](const testing::TestParamInfo<BrokenCase>& info) { return std::string(info.param.name); });

// The program itself: exit codes and what it prints.
struct PublishCommandCase {
  const char* name;
  std::vector<std::wstring> arguments;
  int exitCode;
  std::wstring message;
};

class PublishCommandTest : public testing::TestWithParam<PublishCommandCase> {};

TEST_P(PublishCommandTest, ExitCodeAndMessage) {
  const PublishCommandCase& c = GetParam();
  Distribution distribution;
  ASSERT_TRUE(distribution.copied());
  std::vector<std::wstring> arguments;
  // Unlike {dir}, which is left for RunTool along with the root, {key} and {rsa} are replaced here
  // with fixture files, since --key takes a file.
  for (std::wstring argument : c.arguments) {
    if (argument == L"{key}") argument = testkit::SigningFixture(L"publisher.pem");
    if (argument == L"{rsa}") argument = testkit::SigningFixture(L"rsa.pem");
    arguments.push_back(argument);
  }
  const testkit::CapturedRun run = testkit::RunTool(L"trellan-publish.exe", arguments, distribution.root());
  EXPECT_EQ(run.exitCode, c.exitCode) << testing::PrintToString(run.output);
  EXPECT_NE(run.output.find(c.message), std::wstring::npos)
      << "expected " << testing::PrintToString(c.message) << " in " << testing::PrintToString(run.output);
}

// Exit codes pinned here: 0 with no findings, 2 for a malformed command line, 3 when the folder or
// key file cannot be used; PublishOutputTest adds 1 for findings. "{dir}box\\.." names the root
// through its box folder.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, PublishCommandTest,
    testing::Values(
        PublishCommandCase{"Good", {L"check", L"{dir}", L"--key", L"{key}"}, 0, L"trellan-publish: no findings"},
        PublishCommandCase{"GoodWithoutKey", {L"check", L"{dir}"}, 0, L"no key: signatures not checked"},
        PublishCommandCase{"AnotherSpellingOfTheFolder", {L"check", L"{dir}box\\.."}, 0, L"no findings"},
        PublishCommandCase{"NoCommand", {}, 2, L"no command given"},
        PublishCommandCase{"UnknownCommand", {L"upload", L"{dir}"}, 2, L"unknown command upload"},
        PublishCommandCase{"UnknownOption", {L"check", L"{dir}", L"--keys", L"{key}"}, 2, L"unknown option --keys"},
        PublishCommandCase{"KeyWithoutFile", {L"check", L"{dir}", L"--key"}, 2, L"--key needs a file"},
        PublishCommandCase{"NoFolder", {L"check", L"{dir}missing"}, 3, L"is no folder"},
        PublishCommandCase{"NotAP256Key", {L"check", L"{dir}", L"--key", L"{rsa}"}, 3, L"is no ECDSA P-256 public key"}),
    [](const testing::TestParamInfo<PublishCommandCase>& info) { return std::string(info.param.name); });

// Two breaks checked with the key give three findings: the rewritten core lacks Uninstall.exe and
// no longer matches its manifest size ("has "), and the manifest lists the deleted 12_3.zip.
TEST(PublishOutputTest, PrintsEachFindingAndExitsWithOne) {
  Distribution distribution;
  ASSERT_TRUE(distribution.copied());
  ASSERT_TRUE(Delete(distribution, L"box\\ToolList\\12_3.zip"));
  ASSERT_TRUE(Zip(distribution, L"box\\AllTrellan.zip", {ZipItem("Vornecast.exe", "MZ client")}));
  const testkit::CapturedRun run = testkit::RunTool(
      L"trellan-publish.exe", {L"check", L"{dir}", L"--key", testkit::SigningFixture(L"publisher.pem")},
      distribution.root());
  EXPECT_EQ(run.exitCode, 1) << testing::PrintToString(run.output);
  // Each expected text starts with "\n", so every finding, and the closing count, must begin its
  // own line of output.
  for (const wchar_t* line : {L"\nbox/AllTrellan.zip: holds no Uninstall.exe at its top level",
                              L"\nbox/AllTrellan.zip: has ",
                              L"\nbox/BoxConfig/Release.txt: lists box/ToolList/12_3.zip, which this distribution does not serve",
                              L"\ntrellan-publish: 3 findings"})
    EXPECT_NE(run.output.find(line), std::wstring::npos) << testing::PrintToString(line);
}

}  // namespace
}  // namespace trellan
