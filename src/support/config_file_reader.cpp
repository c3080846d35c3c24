#include "support/config_file_reader.h"
// Implementation arrives with the configuration reader work.
