// datetext
#include "tulva.h"
