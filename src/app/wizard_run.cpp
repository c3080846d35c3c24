#include "app/wizard_run.h"

namespace trellan {

// The wizard arrives with the user-interface pages; until then startup ends here.
void RunWizard(RunMode) {}

}  // namespace trellan
