/*
 * Checks the list of server addresses that SetServerBaseUrl keeps. The text is split at single
 * spaces into an ordered list, and its first entry is the main server. MirrorUrls repeats a URL
 * under that first address once for each server. IsValidServerUrlList accepts a text only when
 * every address passes and each gap is exactly one space.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/server_address.h"

namespace trellan {
namespace {

class ServerListTest : public testing::Test {
 protected:
  // The list stays set after a test ends, so clearing it here keeps one test's servers from
  // reaching the next.
  void TearDown() override { SetServerBaseUrl(L""); }
};

TEST_F(ServerListTest, TheTextNamesTheServersInOrder) {
  SetServerBaseUrl(L"https://a.example http://b.example:8080");
  EXPECT_EQ(ServerBaseUrls(), (std::vector<std::wstring>{L"https://a.example", L"http://b.example:8080"}));
  EXPECT_EQ(ServerBaseUrl(), L"https://a.example");
  SetServerBaseUrl(L"http://only.example");
  EXPECT_EQ(ServerBaseUrls(), std::vector<std::wstring>{L"http://only.example"});
}

// With three servers, the path /box/AllTrellan.zip after the first address is joined to each
// address in list order, keeping each one's scheme and port.
TEST_F(ServerListTest, MirrorUrlsSwapOnlyTheFirstServersAddress) {
  SetServerBaseUrl(L"http://a.example http://b.example https://c.example:8443");
  EXPECT_EQ(MirrorUrls(L"http://a.example/box/AllTrellan.zip"),
            (std::vector<std::wstring>{L"http://a.example/box/AllTrellan.zip", L"http://b.example/box/AllTrellan.zip",
                                       L"https://c.example:8443/box/AllTrellan.zip"}));
  // Another server, or a longer host that merely starts the same: the URL stands alone.
  EXPECT_EQ(MirrorUrls(L"http://other.example/box/x.zip"), std::vector<std::wstring>{L"http://other.example/box/x.zip"});
  // This host only begins with a.example, so it must not match: the first address must be followed
  // by the path, not by more host text.
  EXPECT_EQ(MirrorUrls(L"http://a.example.evil/box/x.zip"),
            std::vector<std::wstring>{L"http://a.example.evil/box/x.zip"});
}

TEST_F(ServerListTest, AListIsValidOnlyWhenEveryAddressIs) {
  struct Case {
    const wchar_t* text;
    bool valid;
  };
  // A double space, a leading or trailing space, a scheme other than http or https, or empty text
  // each make the whole list invalid.
  for (const Case& c : {Case{L"http://a", true}, Case{L"http://a https://b:8443", true}, Case{L"http://a  http://b", false},
                        Case{L"http://a ", false}, Case{L" http://a", false}, Case{L"http://a ftp://b", false},
                        Case{L"", false}}) {
    EXPECT_EQ(IsValidServerUrlList(c.text), c.valid) << testing::PrintToString(std::wstring(c.text));
  }
}

}  // namespace
}  // namespace trellan
