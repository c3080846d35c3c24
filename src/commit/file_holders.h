#pragma once
// Which program holds a file open, for the message that asks the user to
// close it: the Restart Manager's answer where the system gives one, else the
// running programs whose image is the file itself or lies in its folder.
#include <string>

namespace trellan {

// "Vornecast.exe (PID 4242)", several joined with ", ", or empty when no
// holder could be found.
std::wstring FindFileHolder(const std::wstring& file);

}  // namespace trellan
