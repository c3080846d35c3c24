#pragma once
// The signed files, keys and signed installer copy that
// tests/fixtures/make-signing-fixtures writes natively before the test
// programs run (CTest fixture "signing"): bin\fixtures\signing\.
#include <string>

#include "testkit/process.h"
#include "testkit/temp_folder.h"

namespace trellan::testkit {

inline std::wstring SigningFixture(const std::wstring& name) { return BinFolder() + L"fixtures\\signing\\" + name; }
inline std::string SigningFixtureBytes(const std::wstring& name) { return ReadFileBytes(SigningFixture(name)); }

}  // namespace trellan::testkit
