/*
 * Checks redirect resolution against a table of Location values. Each case parses a starting URL,
 * calls ResolveRedirect and compares the verdict. For a followed redirect it also compares the
 * resulting parts with the expected URL parsed the same way. For any other verdict both output
 * arguments must come back as they went in, which "untouched" presets make visible. A separate
 * test sweeps every status from 100 to 599 through IsRedirectStatus.
 */
#include "net/redirect.h"

#include <gtest/gtest.h>

#include <string>

namespace trellan {
namespace {

// name becomes the test-name suffix through the lambda at the instantiation. to is only compared
// when the verdict is kFollow.
struct RedirectCase {
  const char* name;
  const char* from;
  const char* location;
  RedirectVerdict verdict;
  const char* to;  // the URL followed; empty unless kFollow
};

class ResolveRedirectTest : public testing::TestWithParam<RedirectCase> {};

TEST_P(ResolveRedirectTest, LeadsWhereTheLocationSays) {
  const RedirectCase& c = GetParam();
  UrlParts from;
  ASSERT_TRUE(ParseUrl(c.from, from));
  UrlParts to;
  // Both outputs are preset so that a refused redirect which writes them anyway is caught below.
  to.host = "untouched";
  std::string toUrl = "untouched";
  EXPECT_EQ(ResolveRedirect(from, c.location, to, toUrl), c.verdict);
  if (c.verdict != RedirectVerdict::kFollow) {
    EXPECT_EQ(to.host, "untouched");
    EXPECT_EQ(toUrl, "untouched");
    return;
  }
  const std::string_view target = c.to;
  const size_t query = target.find('?');
  // The log's form: a query (an access token on a signed address) is not written out.
  EXPECT_EQ(toUrl, query == std::string_view::npos ? c.to : std::string(target.substr(0, query)) + "?..");
  UrlParts expected;
  ASSERT_TRUE(ParseUrl(c.to, expected));
  EXPECT_EQ(to.host, expected.host);
  EXPECT_EQ(to.port, expected.port);
  EXPECT_EQ(to.path, expected.path);
  EXPECT_EQ(to.scheme, expected.scheme);
  // to.query keeps its leading '?', for example "?token=9". It is empty when the expected URL has
  // no query.
  EXPECT_EQ(to.query, query == std::string_view::npos ? "" : target.substr(query));
}

// Relative Locations keep the scheme, host and port of the starting URL, and a folder-relative
// name resolves against the folder of the starting path. An upper-case scheme comes back
// lower-cased. Fragments are dropped and queries are kept. A move from https to http is
// kDowngrade. Line breaks, blanks, a missing host, port 99999 and non-http schemes are
// kBadLocation.
INSTANTIATE_TEST_SUITE_P(
    Locations, ResolveRedirectTest,
    testing::Values(
        RedirectCase{"Absolute", "http://a/box/x.zip", "http://b:81/y.zip", RedirectVerdict::kFollow, "http://b:81/y.zip"},
        RedirectCase{"ToHttps", "http://a/box/x.zip", "HTTPS://cdn.example/box/x.zip", RedirectVerdict::kFollow,
                     "https://cdn.example/box/x.zip"},
        RedirectCase{"HttpsToHttps", "https://a/x", "https://b/x", RedirectVerdict::kFollow, "https://b/x"},
        RedirectCase{"HttpsToHttpRefused", "https://a/x", "http://a/x", RedirectVerdict::kDowngrade, ""},
        RedirectCase{"SchemeRelativeKeepsHttps", "https://a/x", "//b/y", RedirectVerdict::kFollow, "https://b/y"},
        RedirectCase{"AbsolutePathKeepsHostAndPort", "https://a:8443/box/x.zip", "/mirror/x.zip",
                     RedirectVerdict::kFollow, "https://a:8443/mirror/x.zip"},
        RedirectCase{"RelativePathFromTheFolder", "http://a/box/x.zip", "v2/x.zip", RedirectVerdict::kFollow,
                     "http://a/box/v2/x.zip"},
        RedirectCase{"Ipv6HostKeepsItsBrackets", "http://[::1]:8080/a/x", "/b", RedirectVerdict::kFollow,
                     "http://[::1]:8080/b"},
        RedirectCase{"FragmentDropped", "http://a/x", "/y#part", RedirectVerdict::kFollow, "http://a/y"},
        // A CDN's signed address: the query is part of what is asked for.
        RedirectCase{"QueryKept", "http://a/box/x.zip", "https://cdn.example/x.zip?Expires=17&Signature=a%2Fb",
                     RedirectVerdict::kFollow, "https://cdn.example/x.zip?Expires=17&Signature=a%2Fb"},
        RedirectCase{"QueryOfARelativePathKept", "http://a/box/x.zip", "v2/x.zip?token=9#top", RedirectVerdict::kFollow,
                     "http://a/box/v2/x.zip?token=9"},
        RedirectCase{"Empty", "http://a/x", "", RedirectVerdict::kNoLocation, ""},
        RedirectCase{"OtherScheme", "http://a/x", "ftp://a/x", RedirectVerdict::kBadLocation, ""},
        RedirectCase{"FileScheme", "http://a/x", "file:///C:/Windows/x", RedirectVerdict::kBadLocation, ""},
        RedirectCase{"LineBreakWouldReachTheRequest", "http://a/x", "/y\r\nX-Evil: 1", RedirectVerdict::kBadLocation, ""},
        RedirectCase{"Blank", "http://a/x", "/a b", RedirectVerdict::kBadLocation, ""},
        RedirectCase{"NoHost", "http://a/x", "http:///y", RedirectVerdict::kBadLocation, ""},
        RedirectCase{"BadPort", "http://a/x", "http://b:99999/y", RedirectVerdict::kBadLocation, ""}),
    [](const testing::TestParamInfo<RedirectCase>& info) { return std::string(info.param.name); });

// Only 301, 302, 303, 307 and 308 count as redirects in 100 to 599, so 300, 304, 305 and 306 must
// be false.
TEST(RedirectStatus, OnlyTheFiveRedirectsOfAGet) {
  for (int status = 100; status < 600; ++status) {
    const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    EXPECT_EQ(IsRedirectStatus(status), redirect) << status;
  }
}

}  // namespace
}  // namespace trellan
