// The release manifest check over manifests and signatures openssl made on
// the build host: signatures in both forms and by either key, the highest
// accepted release in both registry views, expiry against a plausible clock,
// and the paths of URLs.
#include "app/signed_release.h"

#include <gtest/gtest.h>

#include <string>

#include "app/release_floor.h"
#include "testkit/scratch_release_floor.h"
#include "testkit/signing_fixtures.h"

namespace trellan {
namespace {

using testkit::SigningFixtureBytes;

// This build date is the lower bound for a believable clock, and the expiry message quotes it.
const ReleaseDate kBuilt{2026, 1, 10};
// This today falls after the build date and before the 2029-06-30 expiry of release-expiring, so
// only the signature and the release floor decide the result.
const ReleaseClock kRightClock{{2026, 3, 1}, kBuilt};

std::string Key() { return SigningFixtureBytes(L"publisher.pem"); }
// Each fixture name maps to name.txt for the manifest and name.txt.sig for its signature.
std::string Manifest(const wchar_t* name) { return SigningFixtureBytes(std::wstring(name) + L".txt"); }
std::string Signature(const wchar_t* name) { return SigningFixtureBytes(std::wstring(name) + L".txt.sig"); }

class SignedReleaseTest : public testing::Test {
 protected:
  // The refusal tests expect ReadHighestRelease to return 0, so every test must start with the
  // empty floor this member provides.
  testkit::ScratchReleaseFloor m_floor;
};

TEST_F(SignedReleaseTest, AGoodManifestCountsAndIsRecordedInBothViews) {
  const ReleaseCheck check = CheckRelease(Manifest(L"release-42"), Signature(L"release-42"), Key(), kRightClock);
  // The wide problem text is narrowed one character at a time, only so it can appear in the
  // failure message.
  ASSERT_TRUE(check.manifest) << std::string(check.problem.begin(), check.problem.end());
  EXPECT_EQ(check.problem, L"");
  EXPECT_EQ(check.manifest->release, 42u);
  ASSERT_NE(check.manifest->Find("box/AllTrellan.zip"), nullptr);
  // The size recorded for the entry must equal the byte count of the zip fixture it describes.
  EXPECT_EQ(check.manifest->Find("box/AllTrellan.zip")->size, SigningFixtureBytes(L"AllTrellan.zip").size());
  // Accepting a release writes 42 to both the 64-bit and the 32-bit registry views.
  EXPECT_EQ(m_floor.Read(KEY_WOW64_64KEY), 42u);
  EXPECT_EQ(m_floor.Read(KEY_WOW64_32KEY), 42u);
}

struct RefusedSignature {
  const char* name;
  std::string manifest;
  std::string signature;
  std::string keys;
  const wchar_t* problem;
};

// Inherits the fixture so each refused case gets a fresh floor, and takes one parameter per
// refusal.
class SignedReleaseRefusalTest : public SignedReleaseTest, public testing::WithParamInterface<RefusedSignature> {};

TEST_P(SignedReleaseRefusalTest, CountsNothingAndRecordsNothing) {
  const RefusedSignature& c = GetParam();
  const ReleaseCheck check = CheckRelease(c.manifest, c.signature, c.keys, kRightClock);
  EXPECT_FALSE(check.manifest);
  EXPECT_EQ(check.problem, c.problem);
  // A refused check must leave the floor untouched, and an untouched floor reads back as 0.
  EXPECT_EQ(ReadHighestRelease(), 0u);
}

// The cases are a changed manifest, a signature by the other key, release 43's signature, an empty
// signature, a 4097-byte signature (one over 4 KiB), and the key followed by a single NUL. The
// lambda names each test after its case.
INSTANTIATE_TEST_SUITE_P(
    Cases, SignedReleaseRefusalTest,
    testing::Values(
        RefusedSignature{"Tampered", Manifest(L"release-42.tampered"), Signature(L"release-42"), Key(),
                         L"signature does not match"},
        RefusedSignature{"ByAnotherKey", Manifest(L"release-42"), SigningFixtureBytes(L"release-42.txt.other.sig"),
                         Key(), L"signature does not match"},
        RefusedSignature{"SignatureOfAnotherRelease", Manifest(L"release-42"), Signature(L"release-43"), Key(),
                         L"signature does not match"},
        RefusedSignature{"EmptySignature", Manifest(L"release-42"), "", Key(), L"signature malformed"},
        RefusedSignature{"HugeSignature", Manifest(L"release-42"), std::string(4097, '\x30'), Key(),
                         L"signature larger than 4 KiB"},
        RefusedSignature{"KeyWithTrailingNul", Manifest(L"release-42"), Signature(L"release-42"),
                         Key() + std::string(1, '\0'), L"the package key is not usable"}),
    [](const testing::TestParamInfo<RefusedSignature>& info) { return std::string(info.param.name); });

TEST_F(SignedReleaseTest, RawSignaturesAndASecondKeyVerify) {
  const std::string twoKeys = SigningFixtureBytes(L"other.pem") + Key();
  for (const std::string& keys : {Key(), twoKeys}) {
    // Both the raw form and the .sig form must verify, with the publisher key alone and with the
    // other key's PEM placed before it.
    EXPECT_TRUE(CheckRelease(Manifest(L"release-42"), SigningFixtureBytes(L"release-42.txt.raw.sig"), keys, kRightClock)
                    .manifest);
    EXPECT_TRUE(CheckRelease(Manifest(L"release-42"), Signature(L"release-42"), keys, kRightClock).manifest);
  }
  // The other key alone: the publisher's signature is not its own.
  EXPECT_FALSE(
      CheckRelease(Manifest(L"release-42"), Signature(L"release-42"), SigningFixtureBytes(L"other.pem"), kRightClock)
          .manifest);
}

TEST_F(SignedReleaseTest, AnOlderReleaseIsRefusedNamingBothNumbers) {
  ASSERT_TRUE(CheckRelease(Manifest(L"release-42"), Signature(L"release-42"), Key(), kRightClock).manifest);
  const ReleaseCheck older = CheckRelease(Manifest(L"release-41"), Signature(L"release-41"), Key(), kRightClock);
  EXPECT_FALSE(older.manifest);
  // After the first check the floor is 42, so release 41 is refused and the message names both
  // numbers.
  EXPECT_EQ(older.problem, L"release 41 is older than release 42, the highest this machine has accepted");
  EXPECT_TRUE(CheckRelease(Manifest(L"release-42"), Signature(L"release-42"), Key(), kRightClock).manifest)
      << "the same release again: a reinstall";
  // Accepting 43 raises the floor, so the 42 accepted just before is refused on the next line.
  EXPECT_TRUE(CheckRelease(Manifest(L"release-43"), Signature(L"release-43"), Key(), kRightClock).manifest);
  EXPECT_EQ(ReadHighestRelease(), 43u);
  EXPECT_FALSE(CheckRelease(Manifest(L"release-42"), Signature(L"release-42"), Key(), kRightClock).manifest);
}

TEST_F(SignedReleaseTest, EitherRegistryViewRaisesTheFloor) {
  for (const REGSAM view : {REGSAM{KEY_WOW64_32KEY}, REGSAM{KEY_WOW64_64KEY}}) {
    // The floor is removed before each pass, so only the view written in that pass can supply the
    // 43.
    m_floor.Remove();
    ASSERT_TRUE(m_floor.Write(43, view));
    EXPECT_EQ(ReadHighestRelease(), 43u);
    EXPECT_FALSE(CheckRelease(Manifest(L"release-42"), Signature(L"release-42"), Key(), kRightClock).manifest);
  }
}

struct ExpiryCase {
  const char* name;
  ReleaseDate today;
  bool counts;
};

class ReleaseExpiryTest : public SignedReleaseTest, public testing::WithParamInterface<ExpiryCase> {};

// release-expiring expires 2029-06-30.
TEST_P(ReleaseExpiryTest, RefusedOnlyPastItsDateByAPlausibleClock) {
  const ExpiryCase& c = GetParam();
  // The clock is built from the case's today and the fixed build date.
  const ReleaseCheck check =
      CheckRelease(Manifest(L"release-expiring"), Signature(L"release-expiring"), Key(), {c.today, kBuilt});
  EXPECT_EQ(static_cast<bool>(check.manifest), c.counts);
  if (!c.counts) {
    EXPECT_EQ(check.problem, L"expired on 2029-06-30 (today " + ReleaseDateText(c.today) +
                                 L" by a clock not before the build date 2026-01-10)");
  }
}

// The expiry day itself still counts and the next day does not. A today equal to the build date is
// in range and before expiry, so it counts.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReleaseExpiryTest,
    testing::Values(ExpiryCase{"BeforeExpiry", {2027, 1, 1}, true}, ExpiryCase{"OnTheDay", {2029, 6, 30}, true},
                    ExpiryCase{"DayAfter", {2029, 7, 1}, false}, ExpiryCase{"YearsAfter", {2035, 1, 1}, false},
                    // A clock before the build date is plainly wrong: the expiry is not applied.
                    ExpiryCase{"ClockBeforeTheBuild", {2001, 1, 1}, true},
                    ExpiryCase{"ClockOnTheBuildDay", {2026, 1, 10}, true}),
    [](const testing::TestParamInfo<ExpiryCase>& info) { return std::string(info.param.name); });

TEST(ReleasePathTest, OnlyUrlsUnderTheBaseUrlHaveAPath) {
  const std::wstring base = L"http://127.0.0.1:8080";
  EXPECT_EQ(ReleasePathOfUrl(base + L"/box/AllTrellan.zip", base), "box/AllTrellan.zip");
  EXPECT_EQ(ReleasePathOfUrl(base + L"/box/ToolList/12_3.zip", base), "box/ToolList/12_3.zip");
  EXPECT_EQ(ReleasePathOfUrl(L"http://127.0.0.1:8081/box/AllTrellan.zip", base), "") << "another server";
  // Here 8080 followed by 0 forms port 80800. A plain text prefix would accept it, so the base
  // must be followed by a slash.
  EXPECT_EQ(ReleasePathOfUrl(base + L"0/box/AllTrellan.zip", base), "") << "a longer port";
  // A slash alone after the base leaves an empty path, which yields no path.
  EXPECT_EQ(ReleasePathOfUrl(base + L"/", base), "");
  // Non-ASCII characters in the path give an empty result.
  EXPECT_EQ(ReleasePathOfUrl(base + L"/box/工具.zip", base), "");
  // A space in the path also gives an empty result.
  EXPECT_EQ(ReleasePathOfUrl(base + L"/box/a b.zip", base), "");
  // An empty base matches no URL.
  EXPECT_EQ(ReleasePathOfUrl(base + L"/box/AllTrellan.zip", L""), "");
}

}  // namespace
}  // namespace trellan
