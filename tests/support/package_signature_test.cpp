// The signature check against files, signatures and keys made by openssl on
// the build host: what verifies, and every way a file, a signature or a key
// is refused.
#include "support/package_signature.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "support/text_codec.h"
#include "support/unique_handle.h"
#include "testkit/signing_fixtures.h"
#include "testkit/temp_folder.h"

namespace trellan {
namespace {

using testkit::SigningFixture;
using testkit::SigningFixtureBytes;

std::string Bytes(std::initializer_list<int> values) {
  std::string bytes;
  for (int value : values) bytes.push_back(static_cast<char>(value));
  return bytes;
}

// A DER INTEGER of `length` bytes: `first`, then 0x11 bytes.
std::string DerInteger(size_t length, int first) {
  std::string integer = Bytes({0x02, static_cast<int>(length), first});
  integer.append(length - 1, '\x11');
  return integer;
}
std::string DerSequence(const std::string& content) {
  return Bytes({0x30, static_cast<int>(content.size())}) + content;
}

std::string PublisherKey() { return SigningFixtureBytes(L"publisher.pem"); }
std::string SampleSignature() { return SigningFixtureBytes(L"sample.bin.sig"); }

struct VerifyCase {
  const char* name;
  const wchar_t* file;  // a fixture; "flipped" is sample.bin with one byte changed
  std::function<std::string()> signature;
  std::function<std::string()> key;
  SignatureCheck expected;
};

void PrintTo(const VerifyCase& c, std::ostream* out) { *out << c.name; }

class PackageSignatureTest : public testing::TestWithParam<VerifyCase> {
 protected:
  testkit::TempFolder m_temp;
};

TEST_P(PackageSignatureTest, ChecksTheFileWithTheKey) {
  const VerifyCase& c = GetParam();
  std::wstring path = SigningFixture(c.file);
  if (std::wstring(c.file) == L"flipped") {
    // One byte in the second 1 MiB read.
    std::string bytes = SigningFixtureBytes(L"sample.bin");
    ASSERT_GT(bytes.size(), 1'600'000u);
    bytes[1'500'000] = static_cast<char>(bytes[1'500'000] ^ 0x01);
    path = m_temp / L"flipped.bin";
    ASSERT_TRUE(testkit::WriteFileBytes(path, bytes));
  }
  UniqueFile file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(file) << "the signing fixtures are made before the tests";
  const std::string signature = c.signature();
  const std::string key = c.key();
  EXPECT_EQ(std::string(SignatureCheckName(VerifyFileSignature(file.get(), signature, key))),
            SignatureCheckName(c.expected));
}

const VerifyCase kVerifyCases[] = {
    {"Valid", L"sample.bin", SampleSignature, PublisherKey, SignatureCheck::kValid},
    {"ValidEmptyFile", L"empty.bin", [] { return SigningFixtureBytes(L"empty.bin.sig"); }, PublisherKey,
     SignatureCheck::kValid},
    {"ValidKeyWithCrLf", L"sample.bin", SampleSignature, [] { return SigningFixtureBytes(L"publisher-crlf.pem"); },
     SignatureCheck::kValid},
    {"OneByteOfThePackageFlipped", L"flipped", SampleSignature, PublisherKey, SignatureCheck::kMismatch},
    {"SignatureOfAnotherFile", L"sample.bin", [] { return SigningFixtureBytes(L"another.bin.sig"); }, PublisherKey,
     SignatureCheck::kMismatch},
    {"SignatureByAnotherKey", L"sample.bin", [] { return SigningFixtureBytes(L"sample.bin.other.sig"); },
     PublisherKey, SignatureCheck::kMismatch},
    {"ValueBeyondTheCurveOrder", L"sample.bin",
     [] { return DerSequence(Bytes({0x02, 0x21, 0x00}) + std::string(32, '\xff') + DerInteger(32, 0x11)); }, PublisherKey,
     SignatureCheck::kMismatch},
    {"TruncatedSignature", L"sample.bin", [] { std::string s = SampleSignature(); s.pop_back(); return s; },
     PublisherKey, SignatureCheck::kMalformedSignature},
    {"EmptySignature", L"sample.bin", [] { return std::string(); }, PublisherKey,
     SignatureCheck::kMalformedSignature},
    {"GarbageSignature", L"sample.bin", [] { return std::string("not a signature, just some text\n"); },
     PublisherKey, SignatureCheck::kMalformedSignature},
    {"OverLongSignature", L"sample.bin", [] { return SampleSignature() + std::string(100'000, 'x'); },
     PublisherKey, SignatureCheck::kMalformedSignature},
    {"TrailingByteAfterTheSequence", L"sample.bin", [] { return SampleSignature() + '\0'; }, PublisherKey,
     SignatureCheck::kMalformedSignature},
    {"TrailingByteInsideTheSequence", L"sample.bin",
     [] { return DerSequence(DerInteger(32, 0x11) + DerInteger(32, 0x11) + '\0'); }, PublisherKey,
     SignatureCheck::kMalformedSignature},
    {"NegativeInteger", L"sample.bin", [] { return DerSequence(DerInteger(32, 0x91) + DerInteger(32, 0x11)); },
     PublisherKey, SignatureCheck::kMalformedSignature},
    {"ThirtyFourByteInteger", L"sample.bin", [] { return DerSequence(DerInteger(32, 0x11) + DerInteger(34, 0x01)); },
     PublisherKey, SignatureCheck::kMalformedSignature},
    {"NonMinimalInteger", L"sample.bin", [] { return DerSequence(DerInteger(33, 0x00) + DerInteger(32, 0x11)); },
     PublisherKey, SignatureCheck::kMalformedSignature},
    {"ZeroInteger", L"sample.bin", [] { return DerSequence(Bytes({0x02, 0x01, 0x00}) + DerInteger(32, 0x11)); },
     PublisherKey, SignatureCheck::kMalformedSignature},
    {"IndefiniteLength", L"sample.bin",
     [] {
       std::string s = SampleSignature();
       s[1] = '\x80';
       return s + std::string(2, '\0');
     },
     PublisherKey, SignatureCheck::kMalformedSignature},
    {"LongLengthForm", L"sample.bin",
     [] {
       const std::string s = SampleSignature();
       return Bytes({0x30, 0x81}) + s.substr(1);
     },
     PublisherKey, SignatureCheck::kMalformedSignature},
    {"KeyOfAnotherCurve", L"sample.bin", SampleSignature, [] { return SigningFixtureBytes(L"p384.pem"); },
     SignatureCheck::kBadKey},
    {"RsaKey", L"sample.bin", SampleSignature, [] { return SigningFixtureBytes(L"rsa.pem"); },
     SignatureCheck::kBadKey},
    {"CompressedPoint", L"sample.bin", SampleSignature, [] { return SigningFixtureBytes(L"compressed.pem"); },
     SignatureCheck::kBadKey},
    {"PrivateKeyInsteadOfPublic", L"sample.bin", SampleSignature,
     [] { return SigningFixtureBytes(L"publisher.key"); }, SignatureCheck::kBadKey},
    {"TextBeforeTheKey", L"sample.bin", SampleSignature, [] { return "publisher key\n" + PublisherKey(); },
     SignatureCheck::kBadKey},
    {"TextAfterTheKey", L"sample.bin", SampleSignature, [] { return PublisherKey() + "\n"; },
     SignatureCheck::kBadKey},
    {"NoKey", L"sample.bin", [] { return std::string(); }, [] { return std::string(); }, SignatureCheck::kNoKey},
};

INSTANTIATE_TEST_SUITE_P(Table, PackageSignatureTest, testing::ValuesIn(kVerifyCases),
                         [](const testing::TestParamInfo<VerifyCase>& info) { return std::string(info.param.name); });

TEST(PackageSignatureParseTest, ShortValuesAreRightAlignedAndAPaddedValueLosesItsZero) {
  const std::optional<EcP256Signature> rs =
      ParseDerSignature(DerSequence(Bytes({0x02, 0x02, 0x00, 0x80}) + Bytes({0x02, 0x21, 0x00, 0x90}) + std::string(31, '\x11')));
  ASSERT_TRUE(rs);
  EcP256Signature expected{};
  expected[31] = 0x80;
  expected[32] = 0x90;
  for (size_t i = 33; i < 64; ++i) expected[i] = 0x11;
  EXPECT_EQ(*rs, expected);
}

// A point off the curve passes the parse; Windows refuses it at import,
// Wine's CNG takes it. Either way nothing verifies with it.
TEST(PackageSignatureParseTest, APointOffTheCurveVerifiesNothing) {
  std::string pem = PublisherKey();
  const size_t end = pem.find("\n-----END");
  ASSERT_NE(end, std::string::npos);
  pem[end - 5] = pem[end - 5] == 'A' ? 'B' : 'A';  // the last full Base64 group holds Y's last bytes
  ASSERT_TRUE(ParsePackageKeyPem(pem));
  UniqueFile file(::CreateFileW(SigningFixture(L"sample.bin").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(file);
  const SignatureCheck result = VerifyFileSignature(file.get(), SampleSignature(), pem);
  EXPECT_TRUE(result == SignatureCheck::kBadKey || result == SignatureCheck::kMismatch) << SignatureCheckName(result);
}

TEST(PackageSignatureParseTest, KeysTheSystemRejectsAreNotUsable) {
  EXPECT_TRUE(IsUsablePackageKey(PublisherKey()));
  EXPECT_TRUE(IsUsablePackageKey(SigningFixtureBytes(L"publisher-crlf.pem")));
  for (const wchar_t* refused : {L"p384.pem", L"rsa.pem", L"compressed.pem", L"publisher.key", L"sample.bin.sig"})
    EXPECT_FALSE(IsUsablePackageKey(SigningFixtureBytes(refused))) << refused;
  EXPECT_FALSE(IsUsablePackageKey(""));
}

// The fingerprint is the one openssl prints for the key's DER form, whatever
// the PEM's line ends; anything that is no P-256 key has none.
TEST(PackageKeyFingerprintTest, IsOpensslsSha256OfTheKey) {
  for (const wchar_t* key : {L"publisher", L"other"}) {
    std::string expected = SigningFixtureBytes(std::wstring(key) + L".fingerprint");
    while (!expected.empty() && (expected.back() == '\n' || expected.back() == '\r')) expected.pop_back();
    ASSERT_EQ(expected.size(), 64u) << key;
    EXPECT_EQ(PackageKeyFingerprintHex(SigningFixtureBytes(std::wstring(key) + L".pem")), expected) << key;
  }
  EXPECT_EQ(PackageKeyFingerprintHex(SigningFixtureBytes(L"publisher-crlf.pem")),
            PackageKeyFingerprintHex(SigningFixtureBytes(L"publisher.pem")));
  for (const wchar_t* refused : {L"rsa.pem", L"p384.pem", L"compressed.pem", L"publisher.key"})
    EXPECT_EQ(PackageKeyFingerprintHex(SigningFixtureBytes(refused)), "") << refused;
}

}  // namespace
}  // namespace trellan

namespace trellan {
namespace {

TEST(PackageKeyFingerprintTest, IsTheSha256OfTheDerKeyAsOpensslComputesIt) {
  for (const wchar_t* key : {L"publisher", L"other"}) {
    const std::string pem = testkit::SigningFixtureBytes(std::wstring(key) + L".pem");
    const std::optional<Sha256Digest> fingerprint = PackageKeyFingerprint(pem);
    ASSERT_TRUE(fingerprint);
    EXPECT_EQ(WideToCodePage(Sha256Hex(*fingerprint), kCodePageUtf8),
              testkit::SigningFixtureBytes(std::wstring(key) + L".pem.sha256"));
  }
  EXPECT_EQ(PackageKeyFingerprint(testkit::SigningFixtureBytes(L"publisher-crlf.pem")),
            PackageKeyFingerprint(testkit::SigningFixtureBytes(L"publisher.pem")))
      << "the same key whatever its line ends";
  for (const wchar_t* refused : {L"p384.pem", L"rsa.pem", L"compressed.pem", L"publisher.key"})
    EXPECT_FALSE(PackageKeyFingerprint(testkit::SigningFixtureBytes(refused))) << "no fingerprint of a key not used";
}

TEST(Sha256Test, KnownDigests) {
  const struct {
    std::string bytes;
    const wchar_t* hex;
  } cases[] = {
      {"", L"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", L"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string(1000000, 'a'), L"cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    const std::optional<Sha256Digest> digest = Sha256OfBytes(c.bytes);
    ASSERT_TRUE(digest);
    EXPECT_EQ(Sha256Hex(*digest), c.hex) << c.bytes.size() << " bytes";
  }
}

}  // namespace
}  // namespace trellan
