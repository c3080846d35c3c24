// The finish actions: what Finish writes to the user settings file and the
// Run key for each state of the autorun box and each kind of settings file.
// The Run key is a scratch key (wizard_test_env); the product folder is a
// temporary folder.
#include "wizard/finish_actions.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/install_context.h"
#include "app/system_ops.h"
#include "support/config_codec.h"
#include "support/config_file_reader.h"
#include "support/text_codec.h"
#include "support/unique_handle.h"
#include "testkit/temp_folder.h"
#include "wizard/user_cfg.h"
#include "wizard_test_env.h"

namespace trellan {
namespace {

// Converts wide text to bytes in the ANSI code page; the tables expect every rewritten settings
// file in this form, whatever encoding it was read in.
std::string Ansi(const std::wstring& text) { return WideToCodePage(text, AnsiCodePage()); }
// The marker line as UTF-8 bytes; in EncodedFileWrittenPlain it heads a file whose body is
// EncodeText output, and Finish must write that file back without it.
std::string Marker() { return WideToCodePage(kConfigMarkerLine, kCodePageUtf8); }

// The state the Run value must be in after Finish: absent, holding the command built from the
// product folder, or still equal to runBefore.
enum class Run { kAbsent, kCommand, kUnchanged };

struct FinishCase {
  const char* name;
  std::optional<std::string> file;  // usercfg.dat before Finish; none: no file
  // The autorun box ticked; with shown it picks the case: ticked and shown writes, unticked
  // deletes whether shown or not, and ticked but hidden writes nothing at all.
  bool checked;
  bool shown;
  const wchar_t* runBefore;          // the value "Trellan" before Finish; null: absent
  std::optional<std::string> after;  // usercfg.dat after Finish; none: no file
  Run run;
  // Appended to the temp path to form the base folder; the last two rows override it to test a
  // space and a character outside the ANSI code page.
  const wchar_t* baseSubfolder = L"kavomi\\";
};

// Lets gtest print only the row name when a parameterised case fails.
void PrintTo(const FinishCase& c, std::ostream* out) { *out << c.name; }

class FinishActionsTest : public testing::TestWithParam<FinishCase> {
 protected:
  // The scratch Run value is removed before and after each row, so rows with a null runBefore
  // start without it and no row leaks into the next.
  void SetUp() override { wizard_test::DeleteScratchRunValue(kAutorunValueName); }
  void TearDown() override { wizard_test::DeleteScratchRunValue(kAutorunValueName); }
  // A fresh temporary folder per row, so each row's settings file starts from whatever the row
  // writes.
  testkit::TempFolder temp;
};

TEST_P(FinishActionsTest, WritesSettingsAndRunValue) {
  const FinishCase& c = GetParam();
  CInstallContext context;
  context.SetBaseFolder(temp.path() + c.baseSubfolder);
  const std::wstring productFolder = context.GetProductFolder();
  (void)CreateFolderTree(productFolder);  // true: made here
  const std::wstring settingsPath = productFolder + L"usercfg.dat";
  // The file is written before Load, so the store sees the row's old contents; rows with no file
  // leave the folder empty.
  if (c.file) {
    ASSERT_TRUE(testkit::WriteFileBytes(settingsPath, *c.file));
  }
  if (c.runBefore) wizard_test::WriteScratchRunValue(kAutorunValueName, c.runBefore);

  CUserCfg store(context);
  store.Load();
  // Load must come before Finish: the store, not the file, is what Finish rewrites.
  RunFinishActions(c.checked, c.shown, store, productFolder);

  if (c.after) {
    // A byte comparison, so line ends, order and encoding must all match exactly.
    EXPECT_EQ(testkit::ReadFileBytes(settingsPath), *c.after);
  } else {
    EXPECT_FALSE(testkit::FileExists(settingsPath));
  }
  std::wstring value;
  const bool present = wizard_test::ReadScratchRunValue(kAutorunValueName, value);
  switch (c.run) {
    case Run::kAbsent:
      EXPECT_FALSE(present) << testing::PrintToString(value);
      break;
    case Run::kCommand:
      ASSERT_TRUE(present);
      // The program path is quoted and followed by the autoStart argument, for any product folder.
      EXPECT_EQ(value, L"\"" + productFolder + L"Vornecast.exe\" autoStart");
      break;
    case Run::kUnchanged:
      ASSERT_TRUE(present);
      // Only rows with a non-null runBefore use kUnchanged, so this never compares against null.
      EXPECT_EQ(value, c.runBefore);
      break;
  }
}

// What Finish writes when Autorun is the only key: CRLF line ends, lower-case value.
const std::string kTrueLine = "Autorun=true\r\n";
const std::string kFalseLine = "Autorun=false\r\n";

INSTANTIATE_TEST_SUITE_P(
    Table, FinishActionsTest,
    testing::Values(
        FinishCase{"NoFileChecked", std::nullopt, true, true, nullptr, kTrueLine, Run::kCommand},
        FinishCase{"AlreadyTrueTouchesNothing", "zeta=1\n# note\nAutorun=true\n", true, true, nullptr,
                   "zeta=1\n# note\nAutorun=true\n", Run::kAbsent},
        FinishCase{"CapitalTrueIsNotTrue", "Autorun=True\r\n", true, true, nullptr, kTrueLine, Run::kCommand},
        FinishCase{"CheckedReplacesAnOldValue", kFalseLine, true, true, L"C:\\old\\Vornecast.exe autoStart", kTrueLine,
                   Run::kCommand},
        FinishCase{"UncheckedDeletesAndRewrites", "# comment\r\nAutorun=false\r\n", false, true, L"old", kFalseLine,
                   Run::kAbsent},
        FinishCase{"UncheckedWithoutValueOrFile", std::nullopt, false, true, nullptr, kFalseLine, Run::kAbsent},
        FinishCase{"NeverOfferedDeletes", kTrueLine, false, false, L"old", kFalseLine, Run::kAbsent},
        FinishCase{"CheckedButHiddenTouchesNothing", std::nullopt, true, false, L"old", std::nullopt, Run::kUnchanged},
        FinishCase{"OtherLinesKeptSortedAndCleaned",
                   "# settings\r\nzeta=first\r\n Autorun =true\r\nalpha=1=2\r\nno equals here\r\n=empty key\r\n"
                   "zeta=last\r\n\r\n",
                   true, true, nullptr,
                   "=empty key\r\n Autorun =true\r\nAutorun=true\r\nalpha=1=2\r\nzeta=last\r\n", Run::kCommand},
        FinishCase{"LineEndsOfAllKinds", "b=2\rAutorun=false\na=1", true, true, nullptr,
                   "Autorun=true\r\na=1\r\nb=2\r\n", Run::kCommand},
        FinishCase{"EncodedFileWrittenPlain",
                   Marker() + "\r\n" + EncodeText(Ansi(L"名称=值\r\nAutorun=false\r\n")) + "\r\n", true, true,
                   nullptr, Ansi(L"Autorun=true\r\n名称=值\r\n"), Run::kCommand},
        FinishCase{"Utf8MarkWrittenAsAnsi", "\xEF\xBB\xBF" + WideToCodePage(L"名称=值\r\nAutorun=true\r\n", 65001),
                   false, true, nullptr, Ansi(L"Autorun=false\r\n名称=值\r\n"), Run::kAbsent},
        FinishCase{"Utf16LittleEndianMarkWrittenAsAnsi",
                   "\xFF\xFE" + WideToCodePage(L"名称=值\r\nAutorun=false\r\n", kCodePageUtf16LE), true, true, nullptr,
                   Ansi(L"Autorun=true\r\n名称=值\r\n"), Run::kCommand},
        FinishCase{"Utf16BigEndianMarkWrittenAsAnsi",
                   "\xFE\xFF" + WideToCodePage(L"名称=值\r\nAutorun=false\r\n", kCodePageUtf16BE), true, true, nullptr,
                   Ansi(L"Autorun=true\r\n名称=值\r\n"), Run::kCommand},
        FinishCase{"FolderWithSpacesIsQuoted", std::nullopt, true, true, nullptr, kTrueLine, Run::kCommand,
                   L"Program Files\\kavomi\\"},
        FinishCase{"FolderOutsideTheAnsiCodePageKeepsItsCharacters", std::nullopt, true, true, nullptr, kTrueLine,
                   Run::kCommand, L"Zs\u0151fi\\"}),
    [](const testing::TestParamInfo<FinishCase>& info) { return std::string(info.param.name); });

TEST(FinishActionsCommandTest, QuotesTheProgramPath) {
  // The exe name is appended directly to the folder, which is passed with its trailing backslash.
  EXPECT_EQ(AutorunCommand(L"C:\\Program Files\\kavomi\\Zorvex\\"),
            L"\"C:\\Program Files\\kavomi\\Zorvex\\Vornecast.exe\" autoStart");
  // The unquoted form would let Windows start C:\Program.exe for this value.
}

// The Run key under HKEY_LOCAL_MACHINE has a 32-bit view of its own: a scratch
// key there (made in both views) stands in for it.
class AutorunViewTest : public testing::Test {
 protected:
  // The current Run key is saved for TearDown, then the scratch key is made in both registry views
  // before Finish is pointed at it.
  void SetUp() override {
    m_previous = AutorunRunKey();
    for (const REGSAM view : kViews) {
      UniqueRegKey key;
      ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, m_subkey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | view, nullptr,
                                  key.put(), nullptr),
                ERROR_SUCCESS);
    }
    SetAutorunRunKey({HKEY_LOCAL_MACHINE, m_subkey});
  }
  // The Run key is restored first, then the TrellanTests tree is removed in each view.
  void TearDown() override {
    SetAutorunRunKey(m_previous);
    for (const REGSAM view : kViews) {
      UniqueRegKey software;
      if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software", 0, KEY_ALL_ACCESS | view, software.put()) == ERROR_SUCCESS)
        ::RegDeleteTreeW(software.get(), L"TrellanTests");
    }
  }

  void Write(REGSAM view, const std::wstring& data) {
    UniqueRegKey key;
    ASSERT_EQ(::RegOpenKeyExW(HKEY_LOCAL_MACHINE, m_subkey.c_str(), 0, KEY_WRITE | view, key.put()), ERROR_SUCCESS);
    // The size is in bytes and counts the terminating null.
    ASSERT_EQ(::RegSetValueExW(key.get(), kAutorunValueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                               static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
  }
  // The value in `view`, or nothing.
  std::optional<std::wstring> Read(REGSAM view) {
    // RegGetValueW takes and updates size in bytes; RRF_RT_REG_SZ rejects values of other types,
    // and a missing key, value or mismatch all give nullopt.
    wchar_t data[1024] = {};
    DWORD size = sizeof(data);
    UniqueRegKey key;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, m_subkey.c_str(), 0, KEY_READ | view, key.put()) != ERROR_SUCCESS ||
        ::RegGetValueW(key.get(), nullptr, kAutorunValueName, RRF_RT_REG_SZ, nullptr, data, &size) != ERROR_SUCCESS)
      return std::nullopt;
    return std::wstring(data);
  }

  // Both registry views, each opened by adding its flag to the access mask.
  static constexpr REGSAM kViews[] = {KEY_WOW64_64KEY, KEY_WOW64_32KEY};
  // Keyed by process id so concurrent test processes use separate keys.
  const std::wstring m_subkey = L"Software\\TrellanTests\\Run-" + std::to_wstring(::GetCurrentProcessId());
  RegistryKeyPath m_previous;
  testkit::TempFolder m_temp;
};

TEST_F(AutorunViewTest, UntickedRemovesTheValueFromBothViews) {
  Write(KEY_WOW64_64KEY, L"old 64");
  Write(KEY_WOW64_32KEY, L"old 32");
  // With the box unticked, both views must lose the value, each having held a different one.
  SetAutorun(false, m_temp.path());
  EXPECT_FALSE(Read(KEY_WOW64_64KEY));
  EXPECT_FALSE(Read(KEY_WOW64_32KEY));
}

TEST_F(AutorunViewTest, TickedWritesThe64BitViewAndRemovesAStale32BitValue) {
  Write(KEY_WOW64_32KEY, L"\"C:\\old\\Vornecast.exe\" autoStart");
  // Ticking writes only the 64-bit view and also deletes the older value left in the 32-bit view.
  SetAutorun(true, m_temp.path());
  EXPECT_EQ(Read(KEY_WOW64_64KEY), AutorunCommand(m_temp.path()));
  EXPECT_FALSE(Read(KEY_WOW64_32KEY));
}

TEST(FinishActionsCommandTest, MissingRunKeyIsNotCreatedAndTheFileIsStillWritten) {
  testkit::TempFolder temp;
  CInstallContext context;
  context.SetBaseFolder(temp.path());
  (void)CreateFolderTree(context.GetProductFolder());  // true: made here
  const RegistryKeyPath previous = AutorunRunKey();
  // A key under the scratch key that does not exist; Finish must not create it.
  const std::wstring missing = wizard_test::ScratchRunKey() + L"\\Missing";
  SetAutorunRunKey({HKEY_CURRENT_USER, missing});

  CUserCfg store(context);
  store.Load();
  RunFinishActions(true, true, store, context.GetProductFolder());
  // Restored straight after Finish so the expectations below cannot leave the redirect in place.
  SetAutorunRunKey(previous);

  UniqueRegKey key;
  EXPECT_NE(::RegOpenKeyExW(HKEY_CURRENT_USER, missing.c_str(), 0, KEY_READ, key.put()), ERROR_SUCCESS);
  EXPECT_EQ(testkit::ReadFileBytes(context.GetProductFolder() + L"usercfg.dat"), kTrueLine);
}

TEST(FinishActionsCommandTest, UnwritableSettingsFileStillSetsTheRunValue) {
  testkit::TempFolder temp;
  CInstallContext context;
  // No folder is created, so writing the settings file fails.
  context.SetBaseFolder(temp.path() + L"never-made\\");  // the product folder does not exist
  // No fixture here, so the value is cleared by hand before and after.
  wizard_test::DeleteScratchRunValue(kAutorunValueName);

  CUserCfg store(context);
  store.Load();
  RunFinishActions(true, true, store, context.GetProductFolder());

  std::wstring value;
  EXPECT_TRUE(wizard_test::ReadScratchRunValue(kAutorunValueName, value));
  // Shows that a failed write still leaves the choice in the store and still sets the Run value.
  EXPECT_EQ(store.Get(L"Autorun"), L"true") << "the store holds the choice even when the file cannot";
  EXPECT_FALSE(testkit::FileExists(context.GetProductFolder() + L"usercfg.dat"));
  wizard_test::DeleteScratchRunValue(kAutorunValueName);
}

}  // namespace
}  // namespace trellan
