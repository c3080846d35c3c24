// Copies of the installer made by the stamping tool read back through the
// installer's own version reader.
#include <gtest/gtest.h>

#include "app/stamp.h"
#include "app/file_version_info.h"
#include "app/package_key.h"
#include "stamp_copy.h"
#include "support/unique_handle.h"
#include "testkit/process.h"
#include "testkit/signing_fixtures.h"
#include "testkit/temp_folder.h"
#include "version_block.h"

namespace trellan {
namespace {

using stamp::StampCopy;
using stamp::StampRequest;
using testkit::BinFolder;
using testkit::TempFolder;

// Every stamping test copies from this built installer, and one test checks that the installer
// stays byte for byte unchanged.
std::wstring Installer() { return BinFolder() + L"TrellanSetup.exe"; }

// Each case holds the stamp text plus the game id and tool name that ParseStamp should return for
// it.
struct RoundTripCase {
  const wchar_t* stamp;
  const wchar_t* gameId;
  const wchar_t* toolExeName;
};

class StampRoundTripTest : public testing::TestWithParam<RoundTripCase> {
 protected:
  TempFolder m_folder;
};

TEST_P(StampRoundTripTest, StampReadsBackAndParses) {
  const RoundTripCase& c = GetParam();
  const std::wstring copy = m_folder / L"copy.exe";
  // Forced: the installer's reading is under test, also of stamps the tool refuses (nine fields).
  ASSERT_TRUE(StampCopy({Installer(), copy, c.stamp, std::nullopt, true}).ok);

  CFileVersionInfo info;
  // Create reads the copy's version resource and returns S_OK when it is found.
  ASSERT_EQ(info.Create(copy), S_OK);
  EXPECT_EQ(info.GetComments(), c.stamp);  // stored as given; the split trims it
  EXPECT_EQ(info.GetCompanyName(), L"Kavomi") << "other strings are kept";
  // The stamped copy has exactly one translation, and the strings are read under it.
  ASSERT_EQ(info.Translations().size(), 1u);
  EXPECT_EQ(info.Translations()[0], 0x03A80804u);

  StampFields fields;
  // The four leading fields are fixed and the game id is the first. The tool name is the rest
  // rejoined with underscores, so Qm_Comp_x64.exe survives, while nine fields in all give an empty
  // tool name.
  ASSERT_TRUE(ParseStamp(info.GetComments(), fields));
  EXPECT_EQ(fields.gameId, c.gameId);
  EXPECT_EQ(fields.toolExeName, c.toolExeName);
}

INSTANTIATE_TEST_SUITE_P(
    Stamps, StampRoundTripTest,
    testing::Values(RoundTripCase{L"12_3_Virarovoz_Virarovoz Companion_QmComp.exe", L"12", L"QmComp.exe"},
                    RoundTripCase{L" 12_3_Virarovoz_Virarovoz Companion_QmComp.exe ", L"12", L"QmComp.exe"},
                    RoundTripCase{L"12_3_Virarovoz_Virarovoz Companion_Qm_Comp_x64.exe", L"12", L"Qm_Comp_x64.exe"},
                    RoundTripCase{L"12_3_Virarovoz_Virarovoz Companion_a_b_c_d_e.exe", L"12", L""},
                    RoundTripCase{L"7_1_游戏_中文工具_工具.exe", L"7", L"工具.exe"}));

TEST(StampCopyTest, RefusesShortStampUnlessForcedAndNeverTouchesInput) {
  TempFolder folder;
  const std::wstring copy = folder / L"copy.exe";
  const std::string before = testkit::ReadFileBytes(Installer());

  // Four fields with no tool name are refused unless forced, and no copy file is left behind.
  const stamp::StampResult refused = StampCopy({Installer(), copy, L"12_3_Virarovoz_Virarovoz Companion", {}, false});
  EXPECT_FALSE(refused.ok);
  EXPECT_FALSE(refused.message.empty());
  EXPECT_FALSE(testkit::FileExists(copy));

  // Forced, the same short stamp is written and reads back exactly as given.
  ASSERT_TRUE(StampCopy({Installer(), copy, L"12_3_Virarovoz_Virarovoz Companion", {}, true}).ok);
  CFileVersionInfo info;
  ASSERT_EQ(info.Create(copy), S_OK);
  EXPECT_EQ(info.GetComments(), L"12_3_Virarovoz_Virarovoz Companion");

  // Writing onto the input is refused even with a valid five-field stamp. The bytes read before
  // all the calls must still match, showing no step changed the installer.
  EXPECT_FALSE(StampCopy({Installer(), Installer(), L"1_2_3_4_5", {}, false}).ok) << "output == input";
  EXPECT_EQ(testkit::ReadFileBytes(Installer()), before);
}

TEST(StampCopyTest, ServerAddressIsValidatedAndReplaced) {
  TempFolder folder;
  const std::wstring copy = folder / L"copy.exe";
  // Three addresses are rejected: a scheme other than http, a path after the host, and a port
  // above 65535.
  EXPECT_FALSE(StampCopy({Installer(), copy, L"1_2_3_4_5", L"ftp://host", false}).ok);
  EXPECT_FALSE(StampCopy({Installer(), copy, L"1_2_3_4_5", L"http://host/path", false}).ok);
  EXPECT_FALSE(StampCopy({Installer(), copy, L"1_2_3_4_5", L"http://host:70000", false}).ok);
  ASSERT_TRUE(StampCopy({Installer(), copy, L"1_2_3_4_5", L"http://127.0.0.1:8123", false}).ok);

  // The address is stored as UTF-16 text in the copy's RCDATA resource.
  HMODULE module = ::LoadLibraryExW(copy.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(module, nullptr);
  const HRSRC info = ::FindResourceW(module, MAKEINTRESOURCEW(300), RT_RCDATA);
  ASSERT_NE(info, nullptr);
  // std::wstring stops at the first NUL, so this comparison depends on the stored text ending with
  // one.
  const auto* text = static_cast<const wchar_t*>(::LockResource(::LoadResource(module, info)));
  EXPECT_EQ(std::wstring(text), L"http://127.0.0.1:8123");
  ::FreeLibrary(module);
}

TEST(StampCopyTest, CommandLineToolExitCodes) {
  TempFolder folder;
  // The prefix holds the quoted tool, the quoted installer and the opening quote of the output
  // path, which each call closes.
  const std::wstring tool = L"\"" + BinFolder() + L"trellan-stamp.exe\" \"" + Installer() + L"\" \"";
  EXPECT_EQ(testkit::RunAndWait(tool + (folder / L"a.exe") + L"\" \"1_2_3_4_5\""), 0);
  EXPECT_TRUE(testkit::FileExists(folder / L"a.exe"));
  // A four-field stamp makes the tool exit with 1 and write no file. Adding --force turns the same
  // stamp into exit 0.
  EXPECT_EQ(testkit::RunAndWait(tool + (folder / L"b.exe") + L"\" \"1_2_3_4\""), 1);
  EXPECT_FALSE(testkit::FileExists(folder / L"b.exe"));
  EXPECT_EQ(testkit::RunAndWait(tool + (folder / L"c.exe") + L"\" \"1_2_3_4\" --force"), 0);
  EXPECT_EQ(testkit::RunAndWait(tool + (folder / L"d.exe") + L"\""), 2) << "missing stamp: usage";
}

// The key a copy carries, read as the installer reads its own.
std::string KeyOfCopy(const std::wstring& copy) {
  // Loading as a datafile and image resource gives access to the copy's resources without running
  // its code.
  UniqueLibrary module(
      ::LoadLibraryExW(copy.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
  EXPECT_TRUE(module);
  // When the load fails, "no module" is returned instead. It differs from the empty key and from
  // every PEM fixture, so the caller's comparison fails too.
  return module ? PackagePublicKeyOf(module.get()) : std::string("no module");
}

StampRequest KeyRequest(const std::wstring& input, const std::wstring& output, const std::wstring& keyFile) {
  // Every key request uses the same full stamp, no server address and no force; only the key file
  // changes.
  StampRequest request{input, output, L"12_3_Virarovoz_Virarovoz Companion_QmComp.exe", std::nullopt, false};
  request.packageKeyFile = keyFile;
  return request;
}

TEST(StampCopyTest, PackageKeyIsAddedAndReplaced) {
  TempFolder folder;
  // The test build carries no key, so it yields an empty key.
  EXPECT_EQ(KeyOfCopy(Installer()), "") << "the test build carries no key";

  const std::wstring keyed = folder / L"keyed.exe";
  const stamp::StampResult added = StampCopy(KeyRequest(Installer(), keyed, testkit::SigningFixture(L"publisher.pem")));
  ASSERT_TRUE(added.ok) << std::string(added.message.begin(), added.message.end());
  // The copy carries the exact bytes of the PEM file.
  EXPECT_EQ(KeyOfCopy(keyed), testkit::SigningFixtureBytes(L"publisher.pem"));
  CFileVersionInfo info;
  ASSERT_EQ(info.Create(keyed), S_OK);
  EXPECT_EQ(info.GetComments(), L"12_3_Virarovoz_Virarovoz Companion_QmComp.exe") << "the stamp still reads";

  // Stamped again: the key is replaced, not added beside the first one.
  const std::wstring rekeyed = folder / L"rekeyed.exe";
  ASSERT_TRUE(StampCopy(KeyRequest(keyed, rekeyed, testkit::SigningFixture(L"other.pem"))).ok);
  EXPECT_EQ(KeyOfCopy(rekeyed), testkit::SigningFixtureBytes(L"other.pem"));
  // Stamped without --package-key: the key stays.
  const std::wstring kept = folder / L"kept.exe";
  ASSERT_TRUE(StampCopy({rekeyed, kept, L"7_1_a_b_c.exe", std::nullopt, false}).ok);
  EXPECT_EQ(KeyOfCopy(kept), testkit::SigningFixtureBytes(L"other.pem"));
}

TEST(StampCopyTest, RefusesEveryKeyButAP256PublicKey) {
  TempFolder folder;
  const std::wstring copy = folder / L"copy.exe";
  // Each refused file, including one that does not exist, must produce a message that mentions a
  // key and must leave no copy behind.
  for (const wchar_t* key : {L"p384.pem", L"rsa.pem", L"compressed.pem", L"publisher.key", L"sample.bin.sig",
                             L"no-such-key.pem"}) {
    const stamp::StampResult refused = StampCopy(KeyRequest(Installer(), copy, testkit::SigningFixture(key)));
    EXPECT_FALSE(refused.ok) << key;
    EXPECT_NE(refused.message.find(L"key"), std::wstring::npos) << key;
    EXPECT_FALSE(testkit::FileExists(copy)) << key;
  }
}

TEST(StampCopyTest, RefusesACopyWithAnAuthenticodeSignature) {
  TempFolder folder;
  const std::wstring signedInstaller = testkit::SigningFixture(L"TrellanSetup-signed.exe");
  ASSERT_TRUE(testkit::FileExists(signedInstaller)) << "osslsigncode signs a copy before the tests";
  // HasAuthenticodeSignature tells the signed fixture apart from the unsigned test build.
  EXPECT_TRUE(stamp::HasAuthenticodeSignature(signedInstaller));
  EXPECT_FALSE(stamp::HasAuthenticodeSignature(Installer()));

  const stamp::StampResult refused = StampCopy({signedInstaller, folder / L"copy.exe", L"1_2_3_4_5", std::nullopt, false});
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.message.find(L"stamp the unsigned build first, then sign the stamped copy"), std::wstring::npos);
  EXPECT_FALSE(testkit::FileExists(folder / L"copy.exe"));

  // The tool itself: its own exit code (5), nothing written.
  const std::wstring command = L"\"" + BinFolder() + L"trellan-stamp.exe\" \"" + signedInstaller + L"\" \"" +
                               (folder / L"cli.exe") + L"\" 1_2_3_4_5";
  // The command line tool reports this refusal with exit code 5.
  EXPECT_EQ(testkit::RunAndWait(command), 5);
  EXPECT_FALSE(testkit::FileExists(folder / L"cli.exe"));
}

// Copies the installer to `copy` and reads the copy's version resource, to be
// changed and written back; nothing on failure.
std::optional<stamp::VersionBlock> CopyInstaller(const std::wstring& copy, std::uint16_t& language) {
  // FALSE lets CopyFileW replace a copy already at that path.
  if (!::CopyFileW(Installer().c_str(), copy.c_str(), FALSE)) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  // The language is reported back so the rewritten block can be stored under the same language.
  if (!stamp::ReadVersionResource(copy, bytes, language)) return std::nullopt;
  return stamp::ParseVersionResource(bytes);
}

// The installer reads the first translation only: a stamp stored under the
// second one is not seen.
TEST(FileVersionInfoTest, StampUnderSecondTranslationIsNotRead) {
  TempFolder folder;
  const std::wstring copy = folder / L"copy.exe";
  std::uint16_t language = 0;
  std::optional<stamp::VersionBlock> root = CopyInstaller(copy, language);
  ASSERT_TRUE(root);
  // Translation table: English first, Chinese second; the stamp only under Chinese.
  stamp::VersionBlock* table = root->Child(L"VarFileInfo")->Child(L"Translation");
  table->value = {0x09, 0x04, 0xB0, 0x04, 0x04, 0x08, 0xA8, 0x03};
  stamp::SetStringValue(*root, 0x04B00409, L"CompanyName", L"Kavomi English");
  stamp::SetStringValue(*root, 0x03A80804, L"Comments", L"12_3_Virarovoz_Virarovoz Companion_QmComp.exe");
  ASSERT_TRUE(stamp::WriteResource(copy, RT_VERSION, 1, language, stamp::SerializeVersionResource(*root)));

  CFileVersionInfo info;
  ASSERT_EQ(info.Create(copy), S_OK);
  // Both translations are seen, but the strings are read only under the first one. So the comment
  // is empty and the company name is the English one.
  ASSERT_EQ(info.Translations().size(), 2u);
  EXPECT_EQ(info.GetComments(), L"");
  EXPECT_EQ(info.GetCompanyName(), L"Kavomi English");
}

// A value stored without its terminator ends where its length says, not at
// the next zero in whatever follows it in the block.
TEST(FileVersionInfoTest, AValueWithoutTerminatorEndsAtItsLength) {
  TempFolder folder;
  const std::wstring copy = folder / L"copy.exe";
  std::uint16_t language = 0;
  std::optional<stamp::VersionBlock> root = CopyInstaller(copy, language);
  ASSERT_TRUE(root);
  // The stamp goes under the copy's own first translation, the one the reader uses.
  const std::uint32_t translation = stamp::Translations(*root).front();
  stamp::SetStringValue(*root, translation, L"Comments", L"12_3_a_b_c.exe");
  // A second string placed after Comments puts non-zero text right behind the value, so a reader
  // that scanned for a zero would run into it.
  stamp::SetStringValue(*root, translation, L"TrellanAfter", L"after");  // something follows the value
  stamp::VersionBlock* comments =
      root->Child(L"StringFileInfo")->Child(stamp::StringTableKey(translation), true)->Child(L"Comments");
  ASSERT_NE(comments, nullptr);
  // Two bytes are one UTF-16 terminator. Dropping them leaves exactly the 14 characters of
  // 12_3_a_b_c.exe.
  comments->value.resize(comments->value.size() - 2);  // no terminator
  ASSERT_TRUE(stamp::WriteResource(copy, RT_VERSION, 1, language, stamp::SerializeVersionResource(*root)));

  CFileVersionInfo info;
  ASSERT_EQ(info.Create(copy), S_OK);
  EXPECT_EQ(info.GetComments(), L"12_3_a_b_c.exe");
}

// A block length has 16 bits: a stamp that would make a block longer is
// refused with a message instead of written as a corrupt resource.
TEST(StampCopyTest, AStampTooLongForTheVersionResourceIsRefused) {
  TempFolder folder;
  const std::wstring copy = folder / L"copy.exe";
  // A 35-character prefix, 40000 x characters and .exe make 40039 UTF-16 characters. That is 80078
  // bytes, which cannot fit in a 16-bit block length.
  const std::wstring longStamp = L"12_3_Virarovoz_Virarovoz Companion_" + std::wstring(40000, L'x') + L".exe";
  const stamp::StampResult result = StampCopy({Installer(), copy, longStamp, {}, false});
  EXPECT_FALSE(result.ok);
  // The message names the limit of 65535.
  EXPECT_NE(result.message.find(L"65535"), std::wstring::npos);
  EXPECT_FALSE(testkit::FileExists(copy));

  // Here 20039 characters make 40078 bytes, which leaves room under 65535 for the rest of the
  // block.
  const std::wstring fits = L"12_3_Virarovoz_Virarovoz Companion_" + std::wstring(20000, L'x') + L".exe";
  ASSERT_TRUE(StampCopy({Installer(), copy, fits, {}, false}).ok);
  CFileVersionInfo info;
  ASSERT_EQ(info.Create(copy), S_OK);
  EXPECT_EQ(info.GetComments(), fits);
}

TEST(FileVersionInfoTest, FileWithoutVersionResourceFails) {
  TempFolder folder;
  ASSERT_TRUE(testkit::WriteFileBytes(folder / L"plain.txt", "not an executable"));
  CFileVersionInfo info;
  // A text file with no version resource and a missing file both give E_OUTOFMEMORY. The failed
  // load leaves GetComments empty.
  EXPECT_EQ(info.Create(folder / L"plain.txt"), E_OUTOFMEMORY);
  EXPECT_EQ(info.GetComments(), L"");
  EXPECT_EQ(info.Create(folder / L"missing.exe"), E_OUTOFMEMORY);
}

}  // namespace
}  // namespace trellan
