/*
 * Finds, loads and locks a module's resource and returns a view of its bytes; a missing resource
 * gives nullopt, one that cannot be locked an empty view.
 */
#include "support/resource_bytes.h"

namespace trellan {

std::optional<std::string_view> ResourceBytes(HMODULE module, const wchar_t* type, UINT id) {
  const HRSRC info = ::FindResourceW(module, MAKEINTRESOURCEW(id), type);
  if (!info) return std::nullopt;
  const HGLOBAL loaded = ::LoadResource(module, info);
  const auto* bytes = loaded ? static_cast<const char*>(::LockResource(loaded)) : nullptr;
  if (!bytes) return std::string_view{};
  return std::string_view(bytes, ::SizeofResource(module, info));
}

}  // namespace trellan
