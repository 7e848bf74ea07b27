// categories
#include "tulva.h"
