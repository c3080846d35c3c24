#pragma once
// Whether an entry name of an archive stays inside the folder it is unpacked
// into. Packages come from the network, so a name is not trusted to do that.
#include <string>

namespace trellan {

// False for an empty name and for a name that could leave the destination
// folder when joined to it: a leading "\" or "/" (root or UNC path), a ":"
// anywhere (drive letter, alternate stream), or a level ("\" and "/" both
// separate levels) made only of dots and blanks other than "." itself, which
// covers ".." and the forms Windows shortens to it.
bool IsContainedEntryName(const std::wstring& name);

// The full path the system resolves `path` to ("." and ".." levels, the
// forms Windows shortens), for checking that a target stays in its folder;
// empty when it cannot be resolved.
std::wstring ResolvedPath(const std::wstring& path);

}  // namespace trellan
