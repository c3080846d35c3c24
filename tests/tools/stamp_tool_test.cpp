// trellan-stamp as the publisher runs it: each command line's exit code and
// message, what it prints about the copy it wrote, --show, the stamp file,
// and the one rule of server addresses it shares with the build.
#include <gtest/gtest.h>

#include <sstream>
#include <map>

#include "app/file_version_info.h"
#include "app/package_key.h"
#include "app/server_address.h"
#include "stamp_copy.h"
#include "stamp_source.h"
#include "support/unique_handle.h"
#include "testkit/signing_fixtures.h"
#include "testkit/temp_folder.h"
#include "tool_test_support.h"

namespace trellan {
namespace {

using testkit::TempFolder;

// The stamp splits at underscores into five fields: game id 12, tool id 3, game name, tool name
// (which holds a blank) and tool executable. The Written case expects the tool to print it back as
// 12_3 "Virarovoz Companion", tool executable QmComp.exe.
constexpr wchar_t kStamp[] = L"12_3_Virarovoz_Virarovoz Companion_QmComp.exe";

// A scratch folder with what the command lines name: the installer build
// ("setup.exe"), a copy already stamped with a key ("keyed.exe"), a file
// that is no program, a program that is no installer build, keys, stamp files.
class StampToolFolder {
 public:
  // Each test builds its own folder, so a case that writes, replaces or refuses a file cannot
  // affect the next case.
  StampToolFolder() {
    const std::wstring installer = testkit::BinFolder() + L"TrellanSetup.exe";
    // The && chain stops at the first copy or write that fails, and ready() then reports false.
    // FALSE as the last CopyFileW argument lets a copy overwrite a file already there. stamp.txt
    // starts with the UTF-8 byte order mark and ends in CRLF. latin1.txt holds a lone 0xE9 byte,
    // which is not valid UTF-8; the StampFileNotUtf8 case expects the tool to reject it.
    m_ready = ::CopyFileW(installer.c_str(), (m_folder / L"setup.exe").c_str(), FALSE) &&
              ::CopyFileW((testkit::BinFolder() + L"trellan-config.exe").c_str(), (m_folder / L"other.exe").c_str(),
                          FALSE) &&
              ::CopyFileW(testkit::SigningFixture(L"publisher.pem").c_str(), (m_folder / L"public.pem").c_str(), FALSE) &&
              ::CopyFileW(testkit::SigningFixture(L"rsa.pem").c_str(), (m_folder / L"rsa.pem").c_str(), FALSE) &&
              testkit::WriteFileBytes(m_folder / L"text.exe", "not a program") &&
              testkit::WriteFileBytes(m_folder / L"stamp.txt", "\xEF\xBB\xBF" "7_1_游戏_中文工具_工具.exe\r\n") &&
              testkit::WriteFileBytes(m_folder / L"latin1.txt", "7_1_Caf\xE9_Tool_t.exe\r\n") &&
              testkit::WriteFileBytes(m_folder / L"two-lines.txt", "7_1_a_b_c.exe\r\n8_1_a_b_c.exe\r\n") &&
              testkit::WriteFileBytes(m_folder / L"existing.exe", "an older copy");
    // keyed.exe is made in-process through stamp::StampCopy rather than by running the tool. It
    // carries publisher.pem, so the restamp and --show cases start from a copy that already has a
    // key.
    stamp::StampRequest keyed{installer, m_folder / L"keyed.exe", kStamp, std::nullopt, false};
    keyed.packageKeyFile = testkit::SigningFixture(L"publisher.pem");
    // A setup step that fails leaves the folder not ready, so every test's
    // ASSERT_TRUE(folder.ready()) stops that test before it runs the tool.
    m_ready = m_ready && stamp::StampCopy(keyed).ok;
  }
  bool ready() const { return m_ready; }
  const std::wstring& path() const { return m_folder.path(); }
  // Joins a file name onto the folder; the same path is what "{dir}" expands to in RunTool's
  // arguments.
  std::wstring operator/(const std::wstring& name) const { return m_folder / name; }

 private:
  TempFolder m_folder;
  bool m_ready = false;
};

// The copy is loaded as a data file and image resource, so none of its code runs. A failed load
// returns "no module", which cannot be mistaken for the "" of a copy without a key.
std::string KeyOf(const std::wstring& copy) {
  UniqueLibrary module(
      ::LoadLibraryExW(copy.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
  return module ? PackagePublicKeyOf(module.get()) : std::string("no module");
}

// Reads the Comments string of the copy's version resource; the tests expect the stamp to be
// stored there. "(unreadable)" is returned when Create does not return S_OK.
std::wstring CommentsOf(const std::wstring& copy) {
  CFileVersionInfo info;
  return info.Create(copy) == S_OK ? info.GetComments() : L"(unreadable)";
}

// The publisher key's fingerprint as openssl computed it for the fixtures.
std::wstring Fingerprint() {
  // The first 64 characters are the hex digest. Hex digits are ASCII, so widening one char to one
  // wchar_t keeps them unchanged.
  const std::string hex = testkit::SigningFixtureBytes(L"publisher.fingerprint").substr(0, 64);
  return std::wstring(hex.begin(), hex.end());
}

// One command line of trellan-stamp and what must follow from it.
struct StampCase {
  const char* name;
  std::vector<std::wstring> arguments;
  // Exit codes across the cases: 0 written or shown, 1 bad stamp, 2 bad usage, 3 a file not found
  // or unreadable, 4 not an installer build, 6 output conflict, 7 key refused, 8 bad server
  // address, 9 cannot write.
  int exitCode;
  std::wstring message;      // a part of what the tool prints
  // This only tracks out.exe. ExistingOutputForced writes to existing.exe, so it keeps the false
  // default even though it succeeds.
  bool writesOut = false;    // out.exe exists afterwards
};

class StampToolTest : public testing::TestWithParam<StampCase> {};

TEST_P(StampToolTest, ExitCodeMessageAndOutput) {
  const StampCase& c = GetParam();
  StampToolFolder folder;
  ASSERT_TRUE(folder.ready());
  const std::string setupBefore = testkit::ReadFileBytes(folder / L"setup.exe");
  const std::string existingBefore = testkit::ReadFileBytes(folder / L"existing.exe");

  // RunTool replaces "{dir}" in each argument with the folder path and quotes each argument for
  // the C runtime.
  const testkit::CapturedRun run = testkit::RunTool(L"trellan-stamp.exe", c.arguments, folder.path());
  EXPECT_EQ(run.exitCode, c.exitCode) << testing::PrintToString(run.output);
  // The expected message only has to appear somewhere in the captured output, so a case can name
  // just the part that matters.
  EXPECT_NE(run.output.find(c.message), std::wstring::npos)
      << "expected " << testing::PrintToString(c.message) << " in " << testing::PrintToString(run.output);
  EXPECT_EQ(testkit::FileExists(folder / L"out.exe"), c.writesOut);
  EXPECT_EQ(testkit::ReadFileBytes(folder / L"setup.exe"), setupBefore) << "the input is never changed";
  // existing.exe is compared only after a failed run, because ExistingOutputForced replaces it on
  // purpose and exits 0.
  if (c.exitCode != 0) {
    EXPECT_EQ(testkit::ReadFileBytes(folder / L"existing.exe"), existingBefore);
  }
}

// Some cases sit in pairs to show how options change the outcome. With --force, a four-field stamp
// is written with a warning, but a U+FFFD stamp is still refused. Without --force, an existing
// output is refused. SETUP.EXE as the output shows that the input comparison ignores case. In
// ThreeKeys, publisher.pem given twice still counts as a third key. The lambda names each test
// after its case.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, StampToolTest,
    testing::Values(
        // Written, and said so.
        StampCase{"Written", {L"{dir}setup.exe", L"{dir}out.exe", kStamp}, 0,
                  L"product:      12_3 \"Virarovoz Companion\", tool executable QmComp.exe", true},
        StampCase{"WrittenSaysTheAddresses", {L"{dir}setup.exe", L"{dir}out.exe", kStamp, L"--server", L"http://127.0.0.1:8123"},
                  0, L"tool package: http://127.0.0.1:8123/box/ToolList/12_3.zip", true},
        StampCase{"WrittenFromAStampFile", {L"{dir}setup.exe", L"{dir}out.exe", L"--stamp-file", L"{dir}stamp.txt"}, 0,
                  L"stamp:        7_1_游戏_中文工具_工具.exe", true},
        StampCase{"ShortStampForced", {L"{dir}setup.exe", L"{dir}out.exe", L"12_3_a_b", L"--force"}, 0,
                  L"the installer refuses it (fewer than five fields)", true},
        StampCase{"ExistingOutputForced", {L"{dir}setup.exe", L"{dir}existing.exe", kStamp, L"--force"}, 0,
                  L"trellan-stamp: wrote "},
        // A missing input, an input that is not an installer build.
        StampCase{"MissingInput", {L"{dir}missing.exe", L"{dir}out.exe", kStamp}, 3, L"cannot find "},
        StampCase{"InputNotAProgram", {L"{dir}text.exe", L"{dir}out.exe", kStamp}, 4,
                  L"text.exe is not a build of the Trellan installer (not a Windows program)"},
        StampCase{"InputAnotherProgram", {L"{dir}other.exe", L"{dir}out.exe", kStamp}, 4,
                  L"other.exe is not a build of the Trellan installer"},
        // Bad options and arguments, named.
        StampCase{"UnknownOption", {L"{dir}setup.exe", L"{dir}out.exe", kStamp, L"--sever", L"http://h"}, 2,
                  L"unknown option --sever"},
        StampCase{"OptionWithoutValue", {L"{dir}setup.exe", L"{dir}out.exe", kStamp, L"--server"}, 2,
                  L"--server needs a value"},
        StampCase{"NoStamp", {L"{dir}setup.exe", L"{dir}out.exe"}, 2, L"no stamp given"},
        StampCase{"ExtraArgument", {L"{dir}setup.exe", L"{dir}out.exe", kStamp, L"more"}, 2,
                  L"an extra argument: more"},
        StampCase{"StampTwice", {L"{dir}setup.exe", L"{dir}out.exe", kStamp, L"--stamp-file", L"{dir}stamp.txt"}, 2,
                  L"a stamp is given twice"},
        StampCase{"KeyAndNoKey", {L"{dir}setup.exe", L"{dir}out.exe", kStamp, L"--package-key", L"{dir}public.pem",
                                  L"--no-package-key"}, 2, L"exclude each other"},
        // Bad stamps, naming the field.
        StampCase{"FourFields", {L"{dir}setup.exe", L"{dir}out.exe", L"12_3_Virarovoz_Virarovoz Companion"}, 1,
                  L"bad stamp: the stamp needs five fields"},
        StampCase{"GameIdNotANumber", {L"{dir}setup.exe", L"{dir}out.exe", L"x12_3_a_b_c.exe"}, 1,
                  L"bad stamp: the game id must be a decimal number, not \"x12\""},
        StampCase{"ToolIdNotANumber", {L"{dir}setup.exe", L"{dir}out.exe", L"12_三_a_b_c.exe"}, 1,
                  L"bad stamp: the tool id must be a decimal number, not \"三\""},
        StampCase{"EmptyGameName", {L"{dir}setup.exe", L"{dir}out.exe", L"12_3_ _b_c.exe"}, 1,
                  L"bad stamp: the game name must not be empty"},
        StampCase{"EmptyToolName", {L"{dir}setup.exe", L"{dir}out.exe", L"12_3_a__c.exe"}, 1,
                  L"bad stamp: the tool name must not be empty"},
        StampCase{"ExecutableWithAFolder", {L"{dir}setup.exe", L"{dir}out.exe", L"12_3_a_b_bin\\c.exe"}, 1,
                  L"bad stamp: the tool executable must be a plain file name"},
        StampCase{"ExecutableTooManyUnderscores", {L"{dir}setup.exe", L"{dir}out.exe", L"12_3_a_b_c_d_e_f_g.exe"}, 1,
                  L"bad stamp: the tool executable is not read by the installer"},
        StampCase{"ReplacementCharacter", {L"{dir}setup.exe", L"{dir}out.exe", L"12_3_a_b\uFFFD_c.exe", L"--force"}, 1,
                  L"U+FFFD"},
        StampCase{"StampFileNotUtf8", {L"{dir}setup.exe", L"{dir}out.exe", L"--stamp-file", L"{dir}latin1.txt"}, 1,
                  L"latin1.txt is not UTF-8 text"},
        StampCase{"StampFileTwoLines", {L"{dir}setup.exe", L"{dir}out.exe", L"--stamp-file", L"{dir}two-lines.txt"}, 1,
                  L"holds more than one line"},
        StampCase{"StampFileMissing", {L"{dir}setup.exe", L"{dir}out.exe", L"--stamp-file", L"{dir}missing.txt"}, 3,
                  L"cannot read the stamp file"},
        // The output, the server, the key.
        StampCase{"ExistingOutput", {L"{dir}setup.exe", L"{dir}existing.exe", kStamp}, 6,
                  L"existing.exe exists already; use --force to replace it"},
        StampCase{"OutputIsInput", {L"{dir}setup.exe", L"{dir}SETUP.EXE", kStamp, L"--force"}, 6,
                  L"the output must not be the input file"},
        StampCase{"OutputFolderMissing", {L"{dir}setup.exe", L"{dir}no-such-folder\\out.exe", kStamp}, 9,
                  L"cannot write "},
        StampCase{"ServerWithAPath", {L"{dir}setup.exe", L"{dir}out.exe", kStamp, L"--server", L"https://h/box"}, 8,
                  L"the server address \"https://h/box\" must be http[s]://host or http[s]://host:port"},
        StampCase{"KeyNotP256", {L"{dir}setup.exe", L"{dir}out.exe", kStamp, L"--package-key", L"{dir}rsa.pem"}, 7,
                  L"ECDSA P-256"},
        StampCase{"KeyFileMissing", {L"{dir}setup.exe", L"{dir}out.exe", kStamp, L"--package-key", L"{dir}none.pem"}, 3,
                  L"cannot read the package key file"},
        // The whole key file is read: what the installer would refuse is refused here.
        StampCase{"KeyWithTrailingNul",
                  {L"{dir}setup.exe", L"{dir}out.exe", kStamp, L"--package-key",
                   testkit::SigningFixture(L"publisher-nul.pem")},
                  7, L"one ECDSA P-256 public key in PEM form and nothing else"},
        StampCase{"KeyOffTheCurve",
                  {L"{dir}setup.exe", L"{dir}out.exe", kStamp, L"--package-key", testkit::SigningFixture(L"offcurve.pem")},
                  7, L"one ECDSA P-256 public key in PEM form and nothing else"},
        StampCase{"ThreeKeys",
                  {L"{dir}setup.exe", L"{dir}out.exe", kStamp, L"--package-key", testkit::SigningFixture(L"publisher.pem"),
                   L"--package-key", testkit::SigningFixture(L"other.pem"), L"--package-key",
                   testkit::SigningFixture(L"publisher.pem")},
                  2, L"a copy carries at most two package keys"},
        // --show.
        StampCase{"ShowUnstamped", {L"--show", L"{dir}setup.exe"}, 0, L"stamp:        none (the unstamped build"},
        StampCase{"ShowKeyed", {L"--show", L"{dir}keyed.exe"}, 0, L"product:      12_3 \"Virarovoz Companion\""},
        StampCase{"ShowMissing", {L"--show", L"{dir}missing.exe"}, 3, L"cannot find "},
        StampCase{"ShowNotAnInstaller", {L"--show", L"{dir}other.exe"}, 4, L"is not a build of the Trellan installer"},
        StampCase{"ShowWithMore", {L"--show", L"{dir}keyed.exe", L"{dir}out.exe"}, 2, L"--show takes the copy alone"}),
    [](const testing::TestParamInfo<StampCase>& info) { return std::string(info.param.name); });

// The key of a restamped copy: kept, replaced or removed, and said which.
TEST(StampToolKeyTest, RestampingKeepsReplacesOrRemovesTheKey) {
  StampToolFolder folder;
  ASSERT_TRUE(folder.ready());
  const std::string publisher = testkit::SigningFixtureBytes(L"publisher.pem");
  // keyed.exe carries the key file's exact bytes, which the three restamps below compare against.
  ASSERT_EQ(KeyOf(folder / L"keyed.exe"), publisher);

  // With no key option, restamping a keyed copy keeps its key. The output prints the key's SHA-256
  // fingerprint and lists what was kept.
  testkit::CapturedRun run =
      testkit::RunTool(L"trellan-stamp.exe", {L"{dir}keyed.exe", L"{dir}kept.exe", L"7_1_a_b_c.exe"}, folder.path());
  ASSERT_EQ(run.exitCode, 0) << testing::PrintToString(run.output);
  EXPECT_EQ(KeyOf(folder / L"kept.exe"), publisher);
  EXPECT_NE(run.output.find(L"package key:  SHA-256 " + Fingerprint() + L" (downloads are checked)"), std::wstring::npos)
      << testing::PrintToString(run.output);
  EXPECT_NE(run.output.find(L"kept:         the server address, the package key"), std::wstring::npos);

  // --package-key on a keyed copy puts the new file's key in place of the old one.
  run = testkit::RunTool(L"trellan-stamp.exe",
                         {L"{dir}keyed.exe", L"{dir}other-key.exe", L"7_1_a_b_c.exe", L"--package-key",
                          testkit::SigningFixture(L"other.pem")},
                         folder.path());
  ASSERT_EQ(run.exitCode, 0) << testing::PrintToString(run.output);
  EXPECT_EQ(KeyOf(folder / L"other-key.exe"), testkit::SigningFixtureBytes(L"other.pem"));

  // --no-package-key removes the key. KeyOf then returns "" rather than "no module", and the new
  // stamp still reaches Comments.
  run = testkit::RunTool(L"trellan-stamp.exe", {L"{dir}keyed.exe", L"{dir}unkeyed.exe", L"7_1_a_b_c.exe",
                                                 L"--no-package-key"},
                         folder.path());
  ASSERT_EQ(run.exitCode, 0) << testing::PrintToString(run.output);
  EXPECT_EQ(KeyOf(folder / L"unkeyed.exe"), "");
  EXPECT_NE(run.output.find(L"package key:  none (downloads are not checked)"), std::wstring::npos);
  EXPECT_NE(run.output.find(L"written:      the stamp, the package key (removed)"), std::wstring::npos);
  EXPECT_EQ(CommentsOf(folder / L"unkeyed.exe"), L"7_1_a_b_c.exe");
}

// --server given several times: the copy carries the servers in that order, and --show names them.
TEST(StampToolKeyTest, RepeatedServersAreMirrorsInOrder) {
  StampToolFolder folder;
  ASSERT_TRUE(folder.ready());
  testkit::CapturedRun run = testkit::RunTool(
      L"trellan-stamp.exe",
      {L"{dir}setup.exe", L"{dir}mirrored.exe", L"7_1_a_b_c.exe", L"--server", L"https://a.example", L"--server",
       L"http://b.example:8080"},
      folder.path());
  ASSERT_EQ(run.exitCode, 0) << testing::PrintToString(run.output);
  const testkit::CapturedRun shown =
      testkit::RunTool(L"trellan-stamp.exe", {L"--show", L"{dir}mirrored.exe"}, folder.path());
  // --show prints the first --server as "server" and each later one as "mirror", in the order they
  // were given on the command line.
  EXPECT_NE(shown.output.find(L"server:       https://a.example\n  mirror:       http://b.example:8080\n"),
            std::wstring::npos)
      << testing::PrintToString(shown.output);
  // The core package's address is built from the first server followed by /box/AllTrellan.zip.
  EXPECT_NE(shown.output.find(L"core package: https://a.example/box/AllTrellan.zip"), std::wstring::npos);

  // One bad address among them refuses the lot; a blank inside one value is no way to name two.
  for (const std::vector<std::wstring>& servers :
       {std::vector<std::wstring>{L"http://a.example", L"http://b.example/box"},
        std::vector<std::wstring>{L"http://a.example http://b.example"}}) {
    std::vector<std::wstring> arguments{L"{dir}setup.exe", L"{dir}refused.exe", L"7_1_a_b_c.exe"};
    // Each address gets its own --server flag, as a publisher would type them.
    for (const std::wstring& server : servers) arguments.insert(arguments.end(), {L"--server", server});
    run = testkit::RunTool(L"trellan-stamp.exe", arguments, folder.path());
    EXPECT_EQ(run.exitCode, 8) << testing::PrintToString(run.output);
    EXPECT_FALSE(testkit::FileExists(folder / L"refused.exe"));
  }
}

// Two keys while the publisher rotates: the copy carries both, in order, and says so.
TEST(StampToolKeyTest, TwoKeysAreCarriedForRotation) {
  StampToolFolder folder;
  ASSERT_TRUE(folder.ready());
  const testkit::CapturedRun run = testkit::RunTool(
      L"trellan-stamp.exe",
      {L"{dir}setup.exe", L"{dir}two.exe", kStamp, L"--package-key", testkit::SigningFixture(L"publisher.pem"),
       L"--package-key", testkit::SigningFixture(L"other.pem")},
      folder.path());
  ASSERT_EQ(run.exitCode, 0) << testing::PrintToString(run.output);
  // KeyOf returns both PEM files joined in the order the --package-key options were given.
  EXPECT_EQ(KeyOf(folder / L"two.exe"),
            testkit::SigningFixtureBytes(L"publisher.pem") + testkit::SigningFixtureBytes(L"other.pem"));
  const std::string other = testkit::SigningFixtureBytes(L"other.fingerprint").substr(0, 64);
  EXPECT_NE(run.output.find(L"package key:  SHA-256 " + Fingerprint() + L" and SHA-256 " +
                            std::wstring(other.begin(), other.end()) + L" (downloads are checked)"),
            std::wstring::npos)
      << testing::PrintToString(run.output);
}

// The stamp file's Chinese stamp lands intact in the copy, and --show reads it back.
TEST(StampToolKeyTest, AStampFileCarriesChineseIntact) {
  StampToolFolder folder;
  ASSERT_TRUE(folder.ready());
  ASSERT_EQ(testkit::RunTool(L"trellan-stamp.exe", {L"{dir}setup.exe", L"{dir}cn.exe", L"--stamp-file", L"{dir}stamp.txt"},
                             folder.path())
                .exitCode,
            0);
  // The comparison shows that the byte order mark and the CRLF of stamp.txt are not part of the
  // stored stamp.
  EXPECT_EQ(CommentsOf(folder / L"cn.exe"), L"7_1_游戏_中文工具_工具.exe");
  const testkit::CapturedRun shown = testkit::RunTool(L"trellan-stamp.exe", {L"--show", L"{dir}cn.exe"}, folder.path());
  EXPECT_NE(shown.output.find(L"product:      7_1 \"中文工具\", tool executable 工具.exe"), std::wstring::npos)
      << testing::PrintToString(shown.output);
}

// Under Wine, a command line decoded in a locale that is not UTF-8 has lost
// its non-ASCII characters: such a stamp is refused, a UTF-8 locale is not.
struct LocaleCase {
  // Each case holds the LC_ALL and LANG values the lookup returns; any other name gets "".
  const wchar_t* lcAll;
  const wchar_t* lang;
  // Otherwise the expected string names the variable that decided and its value.
  std::wstring expected;  // empty: the command line is trusted
};

TEST(StampSourceTest, WineLocalesThatCannotCarryTheStamp) {
  // The test asserts that it runs under Wine, detected through ntdll's wine_get_version export. On
  // Windows it fails instead of skipping.
  ASSERT_NE(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version"), nullptr) << "runs under Wine";
  // The lambda below captures nothing, so it reaches the current case through this pointer, which
  // is set before each call.
  static const LocaleCase* current = nullptr;
  // A non-empty LC_ALL decides over LANG: POSIX is refused despite a UTF-8 LANG, while C.UTF-8 is
  // accepted despite LANG=C. An empty LC_ALL leaves the decision to LANG, where both "UTF-8" and
  // "utf8" are accepted. With both empty, the C locale is assumed.
  const LocaleCase cases[] = {
      {L"", L"zh_CN.UTF-8", L""},
      {L"", L"en_US.utf8", L""},
      {L"C.UTF-8", L"C", L""},
      {L"", L"C", L"LANG=C"},
      {L"POSIX", L"zh_CN.UTF-8", L"LC_ALL=POSIX"},
      {L"", L"zh_CN.GB18030", L"LANG=zh_CN.GB18030"},
      {L"", L"", L"no LANG (the C locale)"},
  };
  for (const LocaleCase& c : cases) {
    current = &c;
    // Only LC_ALL and LANG answer. LC_CTYPE and every other name get "", so they play no part in
    // these cases.
    const std::wstring found = stamp::NonUtf8WineLocale([](const wchar_t* name) -> std::wstring {
      if (std::wstring(name) == L"LC_ALL") return current->lcAll;
      if (std::wstring(name) == L"LANG") return current->lang;
      return L"";
    });
    EXPECT_EQ(found, c.expected) << c.lcAll << L" / " << c.lang;
  }
}

// The tool itself, started with LANG=C in its environment, refuses a stamp
// given on its command line and takes the same stamp from a file.
TEST(StampSourceTest, TheToolRefusesACommandLineStampInACLocale) {
  StampToolFolder folder;
  ASSERT_TRUE(folder.ready());
  const std::wstring tool = L"\"" + testkit::BinFolder() + L"trellan-stamp.exe\" ";
  // The child process gets empty LC_ALL and LC_CTYPE and LANG=C, with a 60-second limit. The
  // refusal exits 1, like a bad stamp, names the locale that caused it, points to --stamp-file,
  // and writes nothing.
  const testkit::CapturedRun refused = testkit::RunAndCapture(
      tool + L"\"" + (folder / L"setup.exe") + L"\" \"" + (folder / L"out.exe") + L"\" 7_1_a_b_c.exe", 60000,
      {L"LC_ALL=", L"LC_CTYPE=", L"LANG=C"});
  EXPECT_EQ(refused.exitCode, 1) << testing::PrintToString(refused.output);
  EXPECT_NE(refused.output.find(L"(LANG=C)"), std::wstring::npos) << testing::PrintToString(refused.output);
  EXPECT_NE(refused.output.find(L"--stamp-file"), std::wstring::npos);
  EXPECT_FALSE(testkit::FileExists(folder / L"out.exe"));

  // Under the same environment, the stamp read from the file arrives intact, because its UTF-8
  // bytes never pass through the command line's decoding.
  const testkit::CapturedRun fromFile = testkit::RunAndCapture(
      tool + L"\"" + (folder / L"setup.exe") + L"\" \"" + (folder / L"out.exe") + L"\" --stamp-file \"" +
          (folder / L"stamp.txt") + L"\"",
      60000, {L"LC_ALL=", L"LC_CTYPE=", L"LANG=C"});
  EXPECT_EQ(fromFile.exitCode, 0) << testing::PrintToString(fromFile.output);
  EXPECT_EQ(CommentsOf(folder / L"out.exe"), L"7_1_游戏_中文工具_工具.exe");
}

// trellan-stamp --server and the build setting TRELLAN_SERVER_URL take the
// same addresses: both are held to one table (the build's side is the CTest
// test server_url_rule).
TEST(ServerAddressRuleTest, MatchesTheTableTheBuildIsCheckedWith) {
  // Each table row is "accept " or "refuse " followed by an address.
  std::istringstream table(testkit::ReadFileBytes(testkit::BinFolder() + L"fixtures\\server_urls.txt"));
  std::string line;
  int rows = 0;
  while (std::getline(table, line)) {
    // Drops the CR of a CRLF line ending so that it does not become part of the address.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // rfind with position 0 matches only at the start of the line, so this is a prefix test.
    const bool accept = line.rfind("accept ", 0) == 0;
    // A line that starts with neither prefix, such as a blank line, is skipped and is not counted
    // as a row.
    if (!accept && line.rfind("refuse ", 0) != 0) continue;
    // Both prefixes are seven characters long. The address is widened byte by byte, one char to
    // one wchar_t.
    const std::wstring url(line.begin() + 7, line.end());
    EXPECT_EQ(IsValidServerUrl(url), accept) << line;
    ++rows;
  }
  // Requiring at least one row keeps a missing or empty table from passing without checking
  // anything.
  EXPECT_GT(rows, 0);
}

}  // namespace
}  // namespace trellan
