// What the other tables use of the accounts, without a unit of their own:
// the public calls of accounts.cpp are the outer edge around these.
#pragma once

#include "tulva.h"

namespace tulva::accounts {

// The lookup by holder and name (DBSelectAccount's work): 0 and the whole
// record when found, 100 when not, else the code of what failed. The key
// fields of `account` are zero-filled.
[[nodiscard]] long selectByHolderName(ACCOUNT &account);

}  // namespace tulva::accounts
