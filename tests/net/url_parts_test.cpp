/*
 * Tests ParseUrl, which splits a URL into host, port, path, file name, query and scheme in a
 * UrlParts record, along with EffectivePort and HostForHeader. A parameter table drives the
 * splitting cases. Each case either parses into the expected fields or fails, and a failure must
 * leave a prefilled record untouched. Separate tests check that only an https scheme, in any
 * letter case, asks for TLS with default port 443, and that only IPv6 literals get brackets in a
 * Host header.
 */
#include "net/url_parts.h"

#include <gtest/gtest.h>

#include <string>

namespace trellan {
namespace {

struct UrlCase {
  const char* url;
  bool parses;
  const char* host;
  unsigned port;
  const char* path;
  const char* fileName;
};
// Cases that fail carry empty expectations.

class ParseUrlTest : public testing::TestWithParam<UrlCase> {};

TEST_P(ParseUrlTest, Splits) {
  const UrlCase& c = GetParam();
  // The record is prefilled with values no case produces, so a failed parse that wrote even one
  // field shows up. The aggregate order is host, path, fileName, port, scheme, query.
  UrlParts parts{"old-host", "/old/path", "path", 1234, UrlScheme::kHttp, "?old"};
  EXPECT_EQ(ParseUrl(c.url, parts), c.parses);
  if (!c.parses) {  // a failed parse leaves the record as it was
    EXPECT_EQ(parts.host, "old-host");
    EXPECT_EQ(parts.path, "/old/path");
    EXPECT_EQ(parts.fileName, "path");
    EXPECT_EQ(parts.port, 1234u);
    EXPECT_EQ(parts.query, "?old");
    return;
  }
  // The query is cleared even when the URL has one. With "?v=2&p=/x/y.zip", the path stops at '?'
  // and the file name comes from the path's last segment, not from the query.
  EXPECT_EQ(parts.query, "") << "a URL's own query is not sent";
  EXPECT_EQ(parts.host, c.host);
  EXPECT_EQ(parts.port, c.port);
  EXPECT_EQ(parts.path, c.path);
  EXPECT_EQ(parts.fileName, c.fileName);
}

// Ports from 1 to 65535 are accepted, and an empty port reads as 0. A port of 0 or 65536, a
// negative port or trailing letters fails, as does a missing host or path. A bracketed IPv6 host
// is stored without its brackets, with a zone suffix such as "%4" kept.
INSTANTIATE_TEST_SUITE_P(
    Urls, ParseUrlTest,
    testing::Values(UrlCase{"http://download.kavomi.com/box/AllTrellan.zip", true, "download.kavomi.com", 0,
                            "/box/AllTrellan.zip", "AllTrellan.zip"},
                    UrlCase{"http://127.0.0.1:8080/box/ToolList/7_2.zip", true, "127.0.0.1", 8080,
                            "/box/ToolList/7_2.zip", "7_2.zip"},
                    UrlCase{"http://h:65535/a", true, "h", 65535, "/a", "a"},
                    UrlCase{"http://h:/a", true, "h", 0, "/a", "a"},
                    UrlCase{"http://h/box/a.zip?v=2&p=/x/y.zip", true, "h", 0, "/box/a.zip", "a.zip"},
                    UrlCase{"http://h/box/?x", true, "h", 0, "/box/", ""},
                    UrlCase{"http://h/", true, "h", 0, "/", ""},
                    UrlCase{"ftp://h/a b.zip", true, "h", 0, "/a b.zip", "a b.zip"},  // scheme not examined
                    UrlCase{"//h/a", true, "h", 0, "/a", "a"},
                    UrlCase{"http://h", false, "", 0, "", ""},
                    UrlCase{"h/a", false, "", 0, "", ""},
                    UrlCase{"http:///a", false, "", 0, "", ""},
                    UrlCase{"http://:80/a", false, "", 0, "", ""},
                    UrlCase{"http://h:0/a", false, "", 0, "", ""},
                    UrlCase{"http://h:65536/a", false, "", 0, "", ""},
                    UrlCase{"http://h:80x/a", false, "", 0, "", ""},
                    UrlCase{"http://h:-1/a", false, "", 0, "", ""},
                    UrlCase{"http://[::1]:8080/box/a.zip", true, "::1", 8080, "/box/a.zip", "a.zip"},
                    UrlCase{"http://[fe80::1%4]/a", true, "fe80::1%4", 0, "/a", "a"},
                    UrlCase{"http://[::1]/a", true, "::1", 0, "/a", "a"},
                    UrlCase{"http://[::1/a", false, "", 0, "", ""},
                    UrlCase{"http://[::1]x/a", false, "", 0, "", ""},
                    UrlCase{"http://[]:80/a", false, "", 0, "", ""}));

// Only the scheme "https", in any case, selects TLS. "httpsx" and a URL with no scheme fall back
// to http on port 80, and an explicit port overrides either default.
TEST(ParseUrlScheme, OnlyHttpsAsksForTls) {
  struct Case {
    const char* url;
    UrlScheme scheme;
    unsigned effectivePort;
  };
  for (const Case& c : {Case{"https://h/a", UrlScheme::kHttps, 443}, Case{"HTTPS://h/a", UrlScheme::kHttps, 443},
                        Case{"https://h:8443/a", UrlScheme::kHttps, 8443}, Case{"http://h/a", UrlScheme::kHttp, 80},
                        Case{"httpsx://h/a", UrlScheme::kHttp, 80}, Case{"//h/a", UrlScheme::kHttp, 80}}) {
    UrlParts parts;
    ASSERT_TRUE(ParseUrl(c.url, parts)) << c.url;
    EXPECT_EQ(parts.scheme, c.scheme) << c.url;
    EXPECT_EQ(EffectivePort(parts.scheme, parts.port), c.effectivePort) << c.url;
  }
}

// Brackets are added only where the host holds a colon-style IPv6 literal; names and IPv4
// addresses pass through unchanged.
TEST(HostForHeader, BracketsOnlyIpv6Literals) {
  EXPECT_EQ(HostForHeader("::1"), "[::1]");
  EXPECT_EQ(HostForHeader("127.0.0.1"), "127.0.0.1");
  EXPECT_EQ(HostForHeader("download.kavomi.com"), "download.kavomi.com");
}

}  // namespace
}  // namespace trellan
