#pragma once
// The distribution server's base URL ("http[s]://host[:port]", no trailing
// slash). The build compiles a default into the executable's resources, where
// trellan-stamp can replace it in a product's copy (resource IDR_SERVER_URL,
// UTF-16 text); the paths under it are fixed.
#include <string>

namespace trellan {

inline constexpr wchar_t kLocalToolListPath[] = L"/box/BoxConfig/LocalToolList.dat";
inline constexpr wchar_t kCorePackagePath[] = L"/box/AllTrellan.zip";
inline constexpr wchar_t kToolPackageFolderPath[] = L"/box/ToolList/";

// The base URL in force: the one set by SetServerBaseUrl, else the one stored
// in the running executable's resources, else the compiled-in default.
std::wstring ServerBaseUrl();

// Replaces the base URL for this process (tests point it at a loopback server).
void SetServerBaseUrl(const std::wstring& url);

// The server addresses a build or a product's copy may carry: "http://host",
// "https://host" or either with ":port", the host made of letters, digits,
// ".", "-" and "_", the port a decimal number from 1 to 65535 (at most five
// digits), nothing after it. The
// build setting TRELLAN_SERVER_URL is checked by the same rule
// (cmake/check_server_url.cmake), and a test holds both to one table.
[[nodiscard]] bool IsValidServerUrl(const std::wstring& url);

}  // namespace trellan
