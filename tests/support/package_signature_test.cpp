// The signature check against files, signatures and keys made by openssl on
// the build host: what verifies, and every way a file, a signature or a key
// is refused.
#include "support/package_signature.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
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

// Each value is cast to char, so only its low byte is kept; 0xff becomes the byte 0xff.
std::string Bytes(std::initializer_list<int> values) {
  std::string bytes;
  for (int value : values) bytes.push_back(static_cast<char>(value));
  return bytes;
}

// A DER INTEGER of `length` bytes: `first`, then 0x11 bytes.
std::string DerInteger(size_t length, int first) {
  // Tag 0x02 and a single length byte, which is DER's short form and holds only lengths below 128;
  // `first` alone sets the sign and whether the leading byte is redundant.
  std::string integer = Bytes({0x02, static_cast<int>(length), first});
  integer.append(length - 1, '\x11');
  return integer;
}
// Tag 0x30 with a one-byte length; two 32-byte integers of 34 bytes each give 68 content bytes and
// a length byte of 0x44.
std::string DerSequence(const std::string& content) {
  return Bytes({0x30, static_cast<int>(content.size())}) + content;
}

std::string PublisherKey() { return SigningFixtureBytes(L"publisher.pem"); }
std::string SampleSignature() { return SigningFixtureBytes(L"sample.bin.sig"); }

// One row of the verification table; signature and key are functions so fixture files are read
// when the test runs, not at static initialization.
struct VerifyCase {
  const char* name;
  const wchar_t* file;  // a fixture; "flipped" is sample.bin with one byte changed
  std::function<std::string()> signature;
  std::function<std::string()> key;
  SignatureCheck expected;
};

// Lets gtest print a parameter by its name instead of its raw bytes.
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
    // The file must exceed 1.6 MB so that byte 1,500,000 exists and lies past the first 1,048,576
    // bytes.
    ASSERT_GT(bytes.size(), 1'600'000u);
    // Flipping the lowest bit changes exactly one byte of the copy.
    bytes[1'500'000] = static_cast<char>(bytes[1'500'000] ^ 0x01);
    path = m_temp / L"flipped.bin";
    ASSERT_TRUE(testkit::WriteFileBytes(path, bytes));
  }
  UniqueFile file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(file) << "the signing fixtures are made before the tests";
  const std::string signature = c.signature();
  const std::string key = c.key();
  // Compared as names, so a failure shows which result came back instead of an enum number.
  EXPECT_EQ(std::string(SignatureCheckName(VerifyFileSignature(file.get(), signature, key))),
            SignatureCheckName(c.expected));
}

// Mismatch means a well-formed signature that does not verify, malformed means encodings DER
// refuses, and bad key covers any key text not accepted. ValueBeyondTheCurveOrder has a 33-byte r
// whose 0x00 is required before 0xff, so it is valid DER and must fail as a mismatch.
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
       // 0x80 in the length byte is the indefinite-length form, and the two zero bytes appended
       // are its end-of-contents marker; DER allows neither.
       s[1] = '\x80';
       return s + std::string(2, '\0');
     },
     PublisherKey, SignatureCheck::kMalformedSignature},
    {"LongLengthForm", L"sample.bin",
     [] {
       const std::string s = SampleSignature();
       // The same length is written in long form, 0x81 followed by the original length byte; DER
       // requires the short form for lengths below 128.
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

// Each instance is named after its row, so a failing case can be found by name.
INSTANTIATE_TEST_SUITE_P(Table, PackageSignatureTest, testing::ValuesIn(kVerifyCases),
                         [](const testing::TestParamInfo<VerifyCase>& info) { return std::string(info.param.name); });

// r is 00 80, where the 0x00 is needed because 0x80 has its high bit set; it is dropped and 0x80
// lands right-aligned at byte 31. s is 33 bytes whose 0x00 is dropped, filling bytes 32 to 63.
TEST(PackageSignatureParseTest, ShortValuesAreRightAlignedAndAPaddedValueLosesItsZero) {
  const std::optional<EcP256Signature> rs =
      ParseDerSignature(DerSequence(Bytes({0x02, 0x02, 0x00, 0x80}) + Bytes({0x02, 0x21, 0x00, 0x90}) + std::string(31, '\x11')));
  ASSERT_TRUE(rs);
  // Zero-initialized, so the 31 bytes in front of r's 0x80 are expected to be zero.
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
  // Changing one Base64 character in the last full group changes the point's last bytes, and the
  // parser refuses the key.
  EXPECT_FALSE(ParsePackageKeyPem(pem)) << "the point is checked on the curve as the key is read";
  UniqueFile file(::CreateFileW(SigningFixture(L"sample.bin").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(file);
  // Whatever the parser says, verifying with the altered key must come back as a bad key.
  const SignatureCheck result = VerifyFileSignature(file.get(), SampleSignature(), pem);
  EXPECT_EQ(result, SignatureCheck::kBadKey) << SignatureCheckName(result);
}

TEST(PackageSignatureParseTest, KeysTheSystemRejectsAreNotUsable) {
  EXPECT_TRUE(IsUsablePackageKey(PublisherKey()));
  EXPECT_TRUE(IsUsablePackageKey(SigningFixtureBytes(L"publisher-crlf.pem")));
  // A signature file passed as key text is refused too, and so is empty text.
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
  // Any key that is not a usable P-256 public key gets an empty string, not a digest.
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
    // Sha256Hex returns wide text, converted to UTF-8 to compare with the fixture's raw bytes; no
    // line end is stripped here, so the fixture must hold only the hex.
    EXPECT_EQ(WideToCodePage(Sha256Hex(*fingerprint), kCodePageUtf8),
              testkit::SigningFixtureBytes(std::wstring(key) + L".pem.sha256"));
  }
  EXPECT_EQ(PackageKeyFingerprint(testkit::SigningFixtureBytes(L"publisher-crlf.pem")),
            PackageKeyFingerprint(testkit::SigningFixtureBytes(L"publisher.pem")))
      << "the same key whatever its line ends";
  // The same four refused keys as above yield no digest at all.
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

// A PEM public key around the 64 bytes X || Y, as openssl writes one.
std::string PemOfPoint(const std::string& xy) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // A fixed 27-byte header followed by the 64 point bytes gives 91 bytes of DER.
  const std::string der = Bytes({0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01, 0x06,
                                 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00, 0x04}) + xy;
  std::string base64;
  // 91 = 30 * 3 + 1, so 30 full groups of four characters and a last group from one byte.
  for (size_t i = 0; i < der.size(); i += 3) {  // 91 bytes: the last group has one byte
    const size_t n = std::min<size_t>(3, der.size() - i);
    std::uint32_t bits = 0;
    // Up to three bytes go into 24 bits, with missing bytes taken as zero.
    for (size_t k = 0; k < 3; ++k) bits = bits << 8 | (k < n ? static_cast<std::uint8_t>(der[i + k]) : 0);
    // n bytes give n + 1 characters and the rest '='; the last group, n = 1, gives two characters
    // and "==".
    for (size_t k = 0; k < 4; ++k) base64 += k <= n ? kAlphabet[(bits >> (18 - 6 * k)) & 63] : '=';
  }
  std::string pem = "-----BEGIN PUBLIC KEY-----\n";
  // Lines of at most 64 characters: the 124 Base64 characters make lines of 64 and 60.
  for (size_t i = 0; i < base64.size(); i += 64) pem += base64.substr(i, 64) + "\n";
  return pem + "-----END PUBLIC KEY-----\n";
}

std::string HexBytes(const char* hex) {
  std::string bytes;
  // Reads two hex digits at a time; an odd last digit is ignored.
  for (size_t i = 0; hex[i] && hex[i + 1]; i += 2) bytes.push_back(static_cast<char>(std::stoi(std::string(hex + i, 2), nullptr, 16)));
  return bytes;
}

// p of P-256 and the curve's base point G (a point on the curve that is no publisher's key).
const std::string kP = HexBytes("ffffffff00000001000000000000000000000000ffffffffffffffffffffffff");
const std::string kGx = HexBytes("6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296");
const std::string kGy = HexBytes("4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5");

// One row of the key table: the key text, and whether IsUsablePackageKey must accept it.
struct KeyCase {
  const char* name;
  std::function<std::string()> keyText;
  bool usable;
};

class PackageKeyValidationTest : public testing::TestWithParam<KeyCase> {};

// The installer, trellan-stamp and trellan-publish all judge a key through
// IsUsablePackageKey; the key of every check goes through the same parser.
TEST_P(PackageKeyValidationTest, JudgesTheKeyByItsPointAndItsWholeText) {
  const KeyCase& c = GetParam();
  const std::string key = c.keyText();
  EXPECT_EQ(IsUsablePackageKey(key), c.usable);
  const std::optional<Sha256Digest> digest = Sha256OfBytes(SigningFixtureBytes(L"sample.bin"));
  ASSERT_TRUE(digest);
  // Every key is also used to verify, but only a key that is not usable has its result checked,
  // since a usable key such as the base point need not be the signer.
  const SignatureCheck check = VerifyDigestSignature(*digest, SampleSignature(), key);
  if (!c.usable) {
    EXPECT_EQ(check, SignatureCheck::kBadKey) << "a key not usable checks nothing";
  }
}

// The table accepts one or two keys with nothing before, between or after them; any extra text, a
// third key, or any point off the curve makes the whole text unusable.
INSTANTIATE_TEST_SUITE_P(
    Table, PackageKeyValidationTest,
    testing::Values(
        KeyCase{"Publisher", [] { return PublisherKey(); }, true},
        KeyCase{"BasePoint", [] { return PemOfPoint(kGx + kGy); }, true},
        KeyCase{"OffTheCurve", [] {
                  std::string y = kGy;
                  // Flipping the lowest bit of G's y moves the point off the curve while keeping
                  // its length.
                  y.back() = static_cast<char>(y.back() ^ 1);
                  return PemOfPoint(kGx + y);
                }, false},
        KeyCase{"XAndYAreP", [] { return PemOfPoint(kP + kP); }, false},
        KeyCase{"AllFF", [] { return PemOfPoint(std::string(64, '\xFF')); }, false},
        KeyCase{"Zero", [] { return PemOfPoint(std::string(64, '\0')); }, false},
        KeyCase{"TrailingNul", [] { return PublisherKey() + std::string(1, '\0'); }, false},
        KeyCase{"NulAndText", [] { return PublisherKey() + std::string(1, '\0') + "more text\n"; }, false},
        KeyCase{"TrailingText", [] { return PublisherKey() + "# comment\n"; }, false},
        KeyCase{"TwoKeys", [] { return PublisherKey() + SigningFixtureBytes(L"other.pem"); }, true},
        KeyCase{"TwoKeysCrLf", [] { return SigningFixtureBytes(L"publisher-crlf.pem") + SigningFixtureBytes(L"other.pem"); },
                true},
        KeyCase{"ThreeKeys",
                [] { return PublisherKey() + SigningFixtureBytes(L"other.pem") + PemOfPoint(kGx + kGy); }, false},
        KeyCase{"TwoKeysOneOffTheCurve", [] {
                  std::string y = kGy;
                  y.back() = static_cast<char>(y.back() ^ 1);
                  // A valid first key does not save the text: the altered second key makes the
                  // whole of it unusable.
                  return PublisherKey() + PemOfPoint(kGx + y);
                }, false},
        KeyCase{"TextBetweenTwoKeys", [] { return PublisherKey() + "\n" + SigningFixtureBytes(L"other.pem"); }, false}),
    [](const testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

// r || s of a DER signature, as .NET and WebCrypto write it.
std::string RawOf(const std::string& der) {
  // 64 bytes, r then s, each right-aligned to 32; an empty string when the DER does not parse.
  const std::optional<EcP256Signature> rs = ParseDerSignature(der);
  return rs ? std::string(rs->begin(), rs->end()) : std::string();
}

TEST(PackageSignatureFormsTest, EitherKeyAndEitherFormVerifies) {
  const std::optional<Sha256Digest> digest = Sha256OfBytes(SigningFixtureBytes(L"sample.bin"));
  ASSERT_TRUE(digest);
  const std::string publisher = PublisherKey();
  const std::string other = SigningFixtureBytes(L"other.pem");
  const std::string byPublisher = SampleSignature();
  const std::string byOther = SigningFixtureBytes(L"sample.bin.other.sig");
  // Confirms the raw form has 64 bytes before the cases below cut and join it.
  ASSERT_EQ(RawOf(byPublisher).size(), 64u);

  const struct {
    const char* name;
    std::string signature;
    std::string keys;
    SignatureCheck expected;
  } cases[] = {
      {"DerBySoleKey", byPublisher, publisher, SignatureCheck::kValid},
      {"RawBySoleKey", RawOf(byPublisher), publisher, SignatureCheck::kValid},
      {"DerByFirstOfTwo", byPublisher, publisher + other, SignatureCheck::kValid},
      {"RawBySecondOfTwo", RawOf(byOther), publisher + other, SignatureCheck::kValid},
      {"DerBySecondOfTwo", byOther, publisher + other, SignatureCheck::kValid},
      {"ByAKeyNotCarried", byOther, publisher, SignatureCheck::kMismatch},
      {"RawByAKeyNotCarried", RawOf(byOther), publisher, SignatureCheck::kMismatch},
      {"RawWithRZero", std::string(32, '\0') + RawOf(byPublisher).substr(32), publisher,
       SignatureCheck::kMalformedSignature},
      {"RawOneByteShort", RawOf(byPublisher).substr(1), publisher, SignatureCheck::kMalformedSignature},
      {"RawOneByteLong", RawOf(byPublisher) + "x", publisher, SignatureCheck::kMalformedSignature},
      {"RawSwapped", RawOf(byPublisher).substr(32) + RawOf(byPublisher).substr(0, 32), publisher,
       SignatureCheck::kMismatch},
  };
  // VerifyDigestSignature accepts either DER or 64-byte raw r || s, and any key in the text may
  // match. A raw value with r zero, or of the wrong length, is malformed; swapping r and s stays
  // well-formed and only fails to verify.
  for (const auto& c : cases)
    EXPECT_EQ(VerifyDigestSignature(*digest, c.signature, c.keys), c.expected) << c.name;
}

}  // namespace
}  // namespace trellan
