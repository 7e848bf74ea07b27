// ancillary
#include "tulva.h"
