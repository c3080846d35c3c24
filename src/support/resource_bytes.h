#pragma once
// The bytes of a resource of a loaded module, without copying: they stay
// mapped as long as the module stays loaded.
#include <windows.h>

#include <optional>
#include <string_view>

namespace trellan {

// Resource `id` of `type` in `module` (nullptr: the program's own). nullopt
// when the module has no such resource; an empty view when it has one that
// cannot be loaded or holds nothing.
[[nodiscard]] std::optional<std::string_view> ResourceBytes(HMODULE module, const wchar_t* type, UINT id);

}  // namespace trellan
