#pragma once
// The publisher's public key that downloaded files must be signed with (see
// support/package_signature.h). The build compiles it into the executable's
// resources (IDR_PACKAGE_KEY, PEM text) when TRELLAN_PACKAGE_PUBLIC_KEY is
// set, and trellan-stamp can put one into a product's copy; a copy without
// one checks nothing, as copies made before signatures existed.
#include <windows.h>

#include <string>

namespace trellan {

// The key in force: the one set by SetPackagePublicKey, else the one stored
// in the running executable's resources; empty when there is none. A
// resource that is present but holds no usable key is returned as it is, so
// that every check with it fails rather than being skipped.
std::string PackagePublicKey();

// The key resource of a module (also one loaded as a data file); empty when
// it has none.
std::string PackagePublicKeyOf(HMODULE module);

// Replaces the key for this process (tests); empty goes back to the resources.
void SetPackagePublicKey(const std::string& pem);

}  // namespace trellan
