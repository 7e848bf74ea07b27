// transactions
#include "tulva.h"
