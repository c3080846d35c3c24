#pragma once
// Text output of the publishers' tools. A console gets the text as it is
// (WriteConsoleW); a pipe or a file gets UTF-8 whatever the locale, so that
// Chinese names arrive intact in scripts, logs and tests.
#include <string>

namespace trellan::tools {

// Writes `text` to standard output / standard error as it is (add the "\n").
void PrintOut(const std::wstring& text);
void PrintError(const std::wstring& text);

// ASCII text (hex digits, fingerprints) as wide text.
std::wstring Widen(const std::string& ascii);

}  // namespace trellan::tools
