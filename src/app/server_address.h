#pragma once
// The distribution server's base URL ("http[s]://host[:port]", no trailing
// slash). The build compiles a default into the executable's resources, where
// trellan-stamp can replace it in a product's copy (resource IDR_SERVER_URL,
// UTF-16 text); the paths under it are fixed.
#include <string>
#include <vector>

namespace trellan {

inline constexpr wchar_t kLocalToolListPath[] = L"/box/BoxConfig/LocalToolList.dat";
inline constexpr wchar_t kCorePackagePath[] = L"/box/AllTrellan.zip";
inline constexpr wchar_t kToolPackageFolderPath[] = L"/box/ToolList/";

// A copy may carry several servers (mirrors), in the order they are tried:
// the address text then holds them separated by single blanks.
inline constexpr wchar_t kServerUrlSeparator = L' ';

// The servers in force, in order: the text set by SetServerBaseUrl, else the
// one stored in the running executable's resources, else the compiled-in
// default, split at the separator. Never empty (an empty text gives one
// empty address).
std::vector<std::wstring> ServerBaseUrls();
// The first of them: the server named in the log and the one every URL is built on.
std::wstring ServerBaseUrl();

// `url` and the same path on every other server, in order: a URL under the
// first server's address (followed by "/") has that address replaced by each
// other server's; any other URL stands alone.
std::vector<std::wstring> MirrorUrls(const std::wstring& url);

// Replaces the address text for this process (tests point it at loopback servers).
void SetServerBaseUrl(const std::wstring& url);

// The server addresses a build or a product's copy may carry: "http://host",
// "https://host" or either with ":port", the host made of letters, digits,
// ".", "-" and "_", the port a decimal number from 1 to 65535 (at most five
// digits), nothing after it. The
// build setting TRELLAN_SERVER_URL is checked by the same rule
// (cmake/check_server_url.cmake), and a test holds both to one table.
[[nodiscard]] bool IsValidServerUrl(const std::wstring& url);
// One or more valid addresses, separated by single blanks.
[[nodiscard]] bool IsValidServerUrlList(const std::wstring& text);

}  // namespace trellan
