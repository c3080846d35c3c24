#pragma once

namespace trellan {

// How startup runs the wizard.
enum class RunMode {
  kFreshInstall,  // folder pages, then the progress page; autorun offered
  kOverExisting,  // the progress page alone; no autorun offer
};

}  // namespace trellan
