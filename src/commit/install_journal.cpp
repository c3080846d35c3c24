/*
 * Writes and reads the journal's line format. JournalText emits the header, the destination, an
 * optional tree record, the folders, then the files tagged "file" or "leaves" by their position,
 * and finally "end". ParseJournal accepts text of that shape only. It replaces the caller's
 * journal only when the end line came and the destination ends with a backslash.
 */
#include "commit/install_journal.h"

#include <string_view>

#include "support/text_codec.h"

namespace trellan {
namespace {

constexpr std::string_view kHeader = "Trellan install journal 1";
constexpr std::string_view kEnd = "end";

// Values are not escaped. The parser splits at the first tab, so a tab inside a value survives.
void AppendRecord(std::string& text, std::string_view tag, const std::wstring& value) {
  text.append(tag);
  text += '\t';
  text += WideToCodePage(value, kCodePageUtf8);
  text += '\n';
}

}  // namespace

std::string JournalText(const InstallJournal& journal) {
  std::string text(kHeader);
  text += '\n';
  AppendRecord(text, "destination", journal.destination);
  if (journal.wholeTree) AppendRecord(text, "tree", L"staged");
  for (const std::wstring& folder : journal.newFolders) AppendRecord(text, "folder", folder);
  for (size_t n = 0; n < journal.files.size(); ++n)
    AppendRecord(text, n < journal.packageFileCount ? "file" : "leaves", journal.files[n]);
  text.append(kEnd);
  text += '\n';
  return text;
}

bool ParseJournal(const std::string& text, InstallJournal& journal) {
  // The journal is built apart from the caller's, so a failed parse leaves the caller's journal
  // unchanged.
  InstallJournal parsed;
  std::string_view rest(text);
  bool first = true;
  bool ended = false;
  // The loop stops at "end"; anything after that line is ignored.
  while (!rest.empty() && !ended) {
    const size_t newline = rest.find('\n');
    if (newline == std::string_view::npos) return false;  // a line cut off
    const std::string_view line = rest.substr(0, newline);
    rest.remove_prefix(newline + 1);
    if (first) {
      if (line != kHeader) return false;
      first = false;
      continue;
    }
    if (line == kEnd) {
      ended = true;
      continue;
    }
    const size_t tab = line.find('\t');
    if (tab == std::string_view::npos) return false;
    const std::string_view tag = line.substr(0, tab);
    const std::wstring value = CodePageToWide(line.substr(tab + 1), kCodePageUtf8);
    // An empty decoded value rejects the whole journal, and this applies to the tree record too.
    if (value.empty()) return false;
    if (tag == "destination") {
      parsed.destination = value;
    } else if (tag == "tree") {
      parsed.wholeTree = true;
    } else if (tag == "folder") {
      parsed.newFolders.push_back(value);
    } else if (tag == "file") {
      // For example, a "file" record after a "leaves" record fails here, because files.size() then
      // exceeds packageFileCount.
      if (parsed.files.size() != parsed.packageFileCount) return false;  // the package's files come first
      parsed.files.push_back(value);
      ++parsed.packageFileCount;
    } else if (tag == "leaves") {
      parsed.files.push_back(value);
    } else {
      return false;
    }
  }
  // A missing destination, or one without its trailing backslash, is refused even when the end
  // line came.
  if (!ended || parsed.destination.empty() || parsed.destination.back() != L'\\') return false;
  journal = std::move(parsed);
  return true;
}

}  // namespace trellan
