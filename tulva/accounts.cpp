// accounts
#include "tulva.h"
