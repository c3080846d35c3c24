// The release manifest's parser: a table of manifests as publishers write
// them and of every way one can be malformed, each refused with its reason.
#include "support/release_manifest.h"

#include <gtest/gtest.h>

#include <string>

namespace trellan {
namespace {

// The third field of a file line: 64 lower-case hex digits. Its first two digits, 5d, are what
// ReadsEveryFieldOfAGoodManifest reads back as byte 0x5d.
const std::string kHash = "5d41402abc4b2a76b9719d911017c592aabbccddeeff00112233445566778899";
// Differs from kHash so that, when a path is listed twice, the refusal comes from the path alone
// and not from a repeated line.
const std::string kHash2 = "00000000000000000000000000000000000000000000000000000000000000ff";

// A manifest with every key: the header, release, expiry and two file lines. The parser keeps the
// file lines in the order they are listed.
std::string Good() {
  return "trellan-release 1\nrelease 42\nexpires 2027-06-30\n"
         "file box/BoxConfig/LocalToolList.dat 1234 " + kHash + "\n"
         "file box/AllTrellan.zip 123456 " + kHash2 + "\n";
}

// Checks each parsed field. `why` is printed only when parsing fails, and it says which line was
// refused.
TEST(ReleaseManifestTest, ReadsEveryFieldOfAGoodManifest) {
  std::string why;
  const std::optional<ReleaseManifest> manifest = ParseReleaseManifest(Good(), &why);
  ASSERT_TRUE(manifest) << why;
  EXPECT_EQ(manifest->release, 42u);
  ASSERT_TRUE(manifest->expires);
  EXPECT_EQ(*manifest->expires, (ReleaseDate{2027, 6, 30}));
  ASSERT_EQ(manifest->files.size(), 2u);
  const ReleaseFile* core = manifest->Find("box/AllTrellan.zip");
  ASSERT_NE(core, nullptr);
  EXPECT_EQ(core->size, 123456u);
  // Hex is read two digits per byte, left to right. kHash2 starts with 00 and ends in ff, so byte
  // 0 is 0x00 and byte 31 is 0xff.
  EXPECT_EQ(core->sha256[31], 0xff);
  EXPECT_EQ(core->sha256[0], 0x00);
  EXPECT_EQ(manifest->files[0].sha256[0], 0x5d);
  // Lookup matches the exact bytes of the path, while parsing refuses two paths that differ only
  // in case (PathTwiceOtherCase).
  EXPECT_EQ(manifest->Find("box/alltrellan.zip"), nullptr) << "paths are looked up as URLs are: case-sensitive";
  EXPECT_EQ(manifest->Find("box/ToolList/12_3.zip"), nullptr) << "an unlisted path is not found";
}

// One manifest the parser must take, with the release number and the count of file lines it must
// report. `name` becomes the test's name.
struct Accepted {
  const char* name;
  std::string text;
  std::uint64_t release;
  size_t files;
};

class ReleaseManifestAcceptTest : public testing::TestWithParam<Accepted> {};

TEST_P(ReleaseManifestAcceptTest, Accepts) {
  std::string why;
  const std::optional<ReleaseManifest> manifest = ParseReleaseManifest(GetParam().text, &why);
  ASSERT_TRUE(manifest) << why;
  EXPECT_EQ(manifest->release, GetParam().release);
  EXPECT_EQ(manifest->files.size(), GetParam().files);
}

// Line ends may be CRLF or LF, and the last one may be missing. The expires line is optional, and
// keys after the header may come in any order. Release takes the full uint64 range, and 2028-02-29
// is a real date.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReleaseManifestAcceptTest,
    testing::Values(
        Accepted{"CrLf", "trellan-release 1\r\nrelease 7\r\nfile a 0 " + kHash + "\r\n", 7, 1},
        Accepted{"NoFinalLineEnd", "trellan-release 1\nrelease 7\nfile a 0 " + kHash, 7, 1},
        Accepted{"NoExpiry", "trellan-release 1\nrelease 1\n", 1, 0},
        Accepted{"ReleaseAfterFiles", "trellan-release 1\nfile a 1 " + kHash + "\nrelease 3\n", 3, 1},
        Accepted{"LargestRelease", "trellan-release 1\nrelease 18446744073709551615\n", UINT64_MAX, 0},
        Accepted{"LeapDay", "trellan-release 1\nrelease 2\nexpires 2028-02-29\n", 2, 0}),
    [](const testing::TestParamInfo<Accepted>& info) { return std::string(info.param.name); });

// One malformed manifest, and the exact message `why` must hold after it is refused.
struct Refused {
  const char* name;
  std::string text;
  const char* why;
};

class ReleaseManifestRefuseTest : public testing::TestWithParam<Refused> {};

// The message is compared whole, so changing any wording in the parser breaks these cases.
TEST_P(ReleaseManifestRefuseTest, Refuses) {
  std::string why;
  EXPECT_FALSE(ParseReleaseManifest(GetParam().text, &why));
  EXPECT_EQ(why, GetParam().why);
}

const std::string kHead = "trellan-release 1\nrelease 5\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, ReleaseManifestRefuseTest,
    testing::Values(
        Refused{"Empty", "", "empty"},
        Refused{"OtherVersion", "trellan-release 2\nrelease 5\n", "line 1: not \"trellan-release 1\""},
        Refused{"ByteOrderMark", "\xEF\xBB\xBFtrellan-release 1\nrelease 5\n",
                "line 1: a character outside printable ASCII"},
        Refused{"NoRelease", "trellan-release 1\nfile a 1 " + kHash + "\n", "no release line"},
        Refused{"ZeroRelease", "trellan-release 1\nrelease 0\n", "line 2: release not a positive number"},
        Refused{"LeadingZero", "trellan-release 1\nrelease 05\n", "line 2: release not a positive number"},
        Refused{"NegativeRelease", "trellan-release 1\nrelease -5\n", "line 2: release not a positive number"},
        Refused{"ReleaseOverflow", "trellan-release 1\nrelease 18446744073709551616\n",
                "line 2: release not a positive number"},
        Refused{"TwoReleases", kHead + "release 6\n", "line 3: a second release line"},
        Refused{"UnknownKey", kHead + "mirror http://x\n", "line 3: unknown key"},
        Refused{"UpperCaseKey", kHead + "FILE a 1 " + kHash + "\n", "line 3: unknown key"},
        Refused{"BlankLine", kHead + "\nfile a 1 " + kHash + "\n", "line 3: empty, or not single spaces between fields"},
        Refused{"TwoSpaces", kHead + "file a  1 " + kHash + "\n", "line 3: empty, or not single spaces between fields"},
        Refused{"TrailingSpace", kHead + "file a 1 " + kHash + " \n",
                "line 3: empty, or not single spaces between fields"},
        Refused{"Tab", kHead + "file\ta 1 " + kHash + "\n", "line 3: a character outside printable ASCII"},
        Refused{"Nul", kHead + std::string("file a 1 ") + kHash + std::string(1, '\0') + "\n",
                "line 3: a character outside printable ASCII"},
        Refused{"LoneCarriageReturn", "trellan-release 1\rrelease 5\n", "line 1: a character outside printable ASCII"},
        Refused{"ExtraField", kHead + "file a 1 " + kHash + " x\n", "line 3: a file line has path, size and SHA-256"},
        Refused{"NoHash", kHead + "file a 1\n", "line 3: a file line has path, size and SHA-256"},
        Refused{"UpperCaseHash", kHead + "file a 1 5D41402ABC4B2A76B9719D911017C592AABBCCDDEEFF00112233445566778899\n",
                "line 3: SHA-256 not 64 lower-case hex digits"},
        Refused{"ShortHash", kHead + "file a 1 " + kHash.substr(2) + "\n", "line 3: SHA-256 not 64 lower-case hex digits"},
        Refused{"SizeWithSign", kHead + "file a +1 " + kHash + "\n", "line 3: size not a number"},
        Refused{"SizeLeadingZero", kHead + "file a 01 " + kHash + "\n", "line 3: size not a number"},
        Refused{"SizeHex", kHead + "file a 0x10 " + kHash + "\n", "line 3: size not a number"},
        Refused{"AbsolutePath", kHead + "file /box/a 1 " + kHash + "\n", "line 3: path not usable"},
        Refused{"DotDot", kHead + "file box/../a 1 " + kHash + "\n", "line 3: path not usable"},
        Refused{"Dot", kHead + "file box/./a 1 " + kHash + "\n", "line 3: path not usable"},
        Refused{"DoubleSlash", kHead + "file box//a 1 " + kHash + "\n", "line 3: path not usable"},
        Refused{"TrailingSlash", kHead + "file box/ 1 " + kHash + "\n", "line 3: path not usable"},
        Refused{"Backslash", kHead + "file box\\a 1 " + kHash + "\n", "line 3: path not usable"},
        Refused{"Query", kHead + "file box/a?x=1 1 " + kHash + "\n", "line 3: path not usable"},
        Refused{"Percent", kHead + "file box/%2e%2e 1 " + kHash + "\n", "line 3: path not usable"},
        Refused{"PathTwice", kHead + "file a 1 " + kHash + "\nfile a 2 " + kHash2 + "\n",
                "line 4: a path listed twice"},
        Refused{"PathTwiceOtherCase", kHead + "file box/A.zip 1 " + kHash + "\nfile box/a.zip 2 " + kHash2 + "\n",
                "line 4: a path listed twice"},
        Refused{"TwoExpiries", kHead + "expires 2027-01-01\nexpires 2028-01-01\n", "line 4: a second expires line"},
        Refused{"ExpiryNotADate", kHead + "expires tomorrow\n", "line 3: expires not a date YYYY-MM-DD"},
        Refused{"ExpiryMonth13", kHead + "expires 2027-13-01\n", "line 3: expires not a date YYYY-MM-DD"},
        Refused{"ExpiryFeb29", kHead + "expires 2027-02-29\n", "line 3: expires not a date YYYY-MM-DD"},
        Refused{"ExpiryWithTime", kHead + "expires 2027-06-30T00:00\n", "line 3: expires not a date YYYY-MM-DD"},
        Refused{"TooLarge", kHead + std::string(1024 * 1024, '#'), "larger than 1 MiB"}),
    [](const testing::TestParamInfo<Refused>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace trellan
