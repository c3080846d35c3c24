/*
 * Checks the partial-download record: its text form through FormatPartialRecord and
 * ParsePartialRecord, both as form 1 (a held prefix) and form 2 (ranges with gaps). It also checks
 * how strict the parser is, where ResumeOffset resumes, and the file side, where
 * OpenPartialForResume opens the held file only when the record's URL and held size agree with it.
 * Parsing is all-or-nothing, so a refused text leaves the output record as it was.
 */
#include "net/partial_download.h"

#include <gtest/gtest.h>

#include <string>

#include "testkit/temp_folder.h"

namespace trellan {
namespace {

// Holds 400000 of 1000003 bytes with a strong ETag validator and no ranges, so it formats as form
// 1.
PartialRecord Sample() { return PartialRecord{"http://127.0.0.1:8080/box/AllTrellan.zip", 400'000, 1'000'003, "\"5f1c-a7\"", {}}; }

TEST(PartialRecordText, RoundTrips) {
  const PartialRecord sample = Sample();
  // Keys are written in the fixed order url, held, total, validator, each line ending in LF.
  EXPECT_EQ(FormatPartialRecord(sample),
            "trellan-partial 1\nurl=http://127.0.0.1:8080/box/AllTrellan.zip\nheld=400000\ntotal=1000003\n"
            "validator=\"5f1c-a7\"\n");
  PartialRecord parsed;
  ASSERT_TRUE(ParsePartialRecord(FormatPartialRecord(sample), parsed));
  EXPECT_EQ(parsed.url, sample.url);
  EXPECT_EQ(parsed.held, sample.held);
  EXPECT_EQ(parsed.total, sample.total);
  EXPECT_EQ(parsed.validator, sample.validator);

  // The parser takes keys in any order and CR LF line ends. A date validator with blanks and
  // commas is kept exactly as written.
  ASSERT_TRUE(ParsePartialRecord(
      "trellan-partial 1\r\nvalidator=Tue, 01 Jul 2025 10:00:00 GMT\r\ntotal=9\r\nheld=1\r\nurl=u\r\n", parsed))
      << "any order, CR LF line ends";
  EXPECT_EQ(parsed.validator, "Tue, 01 Jul 2025 10:00:00 GMT");
}

TEST(PartialRecordText, RangesPastAGapRoundTripAndTheOldFormStillReads) {
  PartialRecord sample = Sample();
  sample.held = 900'000;
  // Ranges are half-open in memory but written inclusive, so {0, 100000} becomes 0-99999. Having
  // ranges switches the header to form 2, held is the end of the last range, and ResumeOffset is
  // the end of the first range, where the first gap starts.
  sample.ranges = {{0, 100'000}, {300'000, 400'000}, {800'000, 900'000}};
  const std::string text = FormatPartialRecord(sample);
  EXPECT_EQ(text,
            "trellan-partial 2\nurl=http://127.0.0.1:8080/box/AllTrellan.zip\nheld=900000\ntotal=1000003\n"
            "validator=\"5f1c-a7\"\nranges=0-99999,300000-399999,800000-899999\n");
  PartialRecord parsed;
  ASSERT_TRUE(ParsePartialRecord(text, parsed));
  EXPECT_EQ(parsed.ranges, sample.ranges);
  EXPECT_EQ(parsed.held, 900'000u);
  EXPECT_EQ(ResumeOffset(parsed), 100'000u) << "the gap after the first run is asked for first";

  // Ranges may reach the last byte while a gap is left.
  sample.held = sample.total;
  // The last range may end at the total, so held equals the total here, while the record still has
  // a gap.
  sample.ranges = {{0, 10}, {500'000, sample.total}};
  ASSERT_TRUE(ParsePartialRecord(FormatPartialRecord(sample), parsed));
  EXPECT_EQ(parsed.ranges, sample.ranges);

  // Without ranges the record stays in form 1, and ResumeOffset is simply held.
  ASSERT_TRUE(ParsePartialRecord(FormatPartialRecord(Sample()), parsed)) << "a prefix alone keeps the first form";
  EXPECT_TRUE(parsed.ranges.empty());
  EXPECT_EQ(ResumeOffset(parsed), Sample().held);
}

struct BadRecordCase {
  const char* name;
  std::string text;
};

class BadRecordTest : public testing::TestWithParam<BadRecordCase> {};

TEST_P(BadRecordTest, IsRefusedAndLeavesTheRecordAlone) {
  // Preloaded with Sample so that a refusal can be seen to leave held unchanged.
  PartialRecord record = Sample();
  EXPECT_FALSE(ParsePartialRecord(GetParam().text, record));
  EXPECT_EQ(record.held, Sample().held) << "unchanged on failure";
}

const std::string kUrl = "url=http://h/p.zip\n";
const std::string kHead = "trellan-partial 1\n";
// A form 2 header with url and validator; each case adds its own held, total and ranges.
const std::string kHeadWithRanges = "trellan-partial 2\n" + kUrl + "validator=v\n";

// Refused: form 2 without ranges, and ranges in form 1; a validator that is missing, empty, weak,
// has a control character or is longer than 200 characters; a held value that is not plain decimal
// in 1 to total - 1; a repeated, unknown or malformed line. In form 2, ranges must ascend with a
// gap between them, each running forwards, must stay within the total without covering all of it,
// and held must equal the last range's end. An oversized text is refused too.
INSTANTIATE_TEST_SUITE_P(
    Texts, BadRecordTest,
    testing::Values(
        BadRecordCase{"Empty", ""},
        BadRecordCase{"OtherFirstLine", "trellan-partial 2\n" + kUrl + "held=1\ntotal=2\nvalidator=v\n"},
        BadRecordCase{"MissingValidator", kHead + kUrl + "held=1\ntotal=2\n"},
        BadRecordCase{"EmptyValidator", kHead + kUrl + "held=1\ntotal=2\nvalidator=\n"},
        BadRecordCase{"WeakValidator", kHead + kUrl + "held=1\ntotal=2\nvalidator=W/\"x\"\n"},
        BadRecordCase{"ControlCharacterInValidator", kHead + kUrl + "held=1\ntotal=2\nvalidator=a\rb\n"},
        BadRecordCase{"LongValidator", kHead + kUrl + "held=1\ntotal=2\nvalidator=" + std::string(201, 'v') + "\n"},
        BadRecordCase{"NegativeHeld", kHead + kUrl + "held=-1\ntotal=2\nvalidator=v\n"},
        BadRecordCase{"HeldOver4GiB", kHead + kUrl + "held=4294967296\ntotal=2\nvalidator=v\n"},
        BadRecordCase{"HeldZero", kHead + kUrl + "held=0\ntotal=2\nvalidator=v\n"},
        BadRecordCase{"HeldIsTotal", kHead + kUrl + "held=2\ntotal=2\nvalidator=v\n"},
        BadRecordCase{"NumberWithBlank", kHead + kUrl + "held= 1\ntotal=2\nvalidator=v\n"},
        BadRecordCase{"KeyTwice", kHead + kUrl + kUrl + "held=1\ntotal=2\nvalidator=v\n"},
        BadRecordCase{"UnknownKey", kHead + kUrl + "held=1\ntotal=2\nvalidator=v\nmore=1\n"},
        BadRecordCase{"LineWithoutEquals", kHead + kUrl + "held=1\ntotal=2\nvalidator=v\nnoise\n"},
        BadRecordCase{"RangesInTheFirstForm", kHead + kUrl + "held=5\ntotal=9\nvalidator=v\nranges=0-1,3-4\n"},
        BadRecordCase{"UnknownForm", "trellan-partial 3\n" + kUrl + "held=5\ntotal=9\nvalidator=v\nranges=0-1,3-4\n"},
        BadRecordCase{"RangesOverlap", kHeadWithRanges + "held=5\ntotal=9\nranges=0-2,2-4\n"},
        BadRecordCase{"RangesTouch", kHeadWithRanges + "held=5\ntotal=9\nranges=0-1,2-4\n"},
        BadRecordCase{"RangesDescend", kHeadWithRanges + "held=2\ntotal=9\nranges=3-4,0-1\n"},
        BadRecordCase{"RangeBackwards", kHeadWithRanges + "held=5\ntotal=9\nranges=0-1,4-3\n"},
        BadRecordCase{"LastRangeIsNotTheFileEnd", kHeadWithRanges + "held=6\ntotal=9\nranges=0-1,3-4\n"},
        BadRecordCase{"RangesPastTheTotal", kHeadWithRanges + "held=10\ntotal=9\nranges=0-1,3-9\n"},
        BadRecordCase{"RangesHoldEverything", kHeadWithRanges + "held=9\ntotal=9\nranges=0-8\n"},
        BadRecordCase{"EmptyRanges", kHeadWithRanges + "held=5\ntotal=9\nranges=\n"},
        BadRecordCase{"TrailingComma", kHeadWithRanges + "held=5\ntotal=9\nranges=0-1,3-4,\n"},
        BadRecordCase{"RangeWithoutEnd", kHeadWithRanges + "held=5\ntotal=9\nranges=0-1,3-\n"},
        BadRecordCase{"Oversized", kHead + kUrl + "held=1\ntotal=2\nvalidator=v\n" + std::string(5000, '\n')}),
    [](const testing::TestParamInfo<BadRecordCase>& info) { return std::string(info.param.name); });

TEST(PartialRecordFile, OpensOnlyAPartialOfTheRecordedSize) {
  testkit::TempFolder folder;
  const std::wstring target = folder / L"AllTrellan.zip";
  PartialRecord record = Sample();
  // Records 5 held bytes of 10, and the file below holds exactly those 5.
  record.held = 5;
  record.total = 10;
  ASSERT_TRUE(WritePartialRecord(target, record));
  ASSERT_TRUE(testkit::WriteFileBytes(target, "12345"));

  PartialRecord read;
  UniqueFile file;
  // A different URL is refused, and the handle is left empty.
  EXPECT_FALSE(OpenPartialForResume(target, "http://elsewhere/AllTrellan.zip", read, file));
  EXPECT_FALSE(file);
  // With the matching URL the file opens positioned at its end, so "678" is appended.
  ASSERT_TRUE(OpenPartialForResume(target, record.url, read, file));
  EXPECT_EQ(read.held, 5u);
  DWORD written = 0;
  ASSERT_TRUE(::WriteFile(file.get(), "678", 3, &written, nullptr));
  file.reset();
  EXPECT_EQ(testkit::ReadFileBytes(target), "12345678") << "positioned at the end";

  // The file now holds 8 bytes against the 5 recorded, so it is refused and held is reported as 0.
  EXPECT_FALSE(OpenPartialForResume(target, record.url, read, file)) << "eight bytes held, five recorded";
  EXPECT_EQ(read.held, 0u);

  ASSERT_TRUE(WritePartialRecord(target, record)) << "replaces the record";
  // Removes both the held file and its record.
  DiscardPartialDownload(target);
  EXPECT_FALSE(testkit::FileExists(target));
  EXPECT_FALSE(testkit::FileExists(PartialRecordPath(target)));
}

}  // namespace
}  // namespace trellan
