// Renaming and merging categories. The engine's indexes keep a category's
// parent and name as they were when it was made, and it deletes no
// category; so a rename makes the category anew under the new name, moves
// the entries and split lines to it and hides the old one (kHiddenMark),
// all as one group. Split lines cannot be rewritten: an entry whose lines
// move is stored anew, under a new number, with its lines.
#pragma once

#include <string_view>

#include "common.h"

namespace tulvacli {

// `tulva category rename OLD NEW`: NEW is a full name; the parents it names
// that are missing are made with OLD's kind. The categories below OLD are
// made anew below NEW with their own names (Food:Dining becomes
// Groceries:Dining), and hidden with OLD. Refused when NEW exists (a merge
// then) or lies below OLD.
void renameCategory(Book &book, std::string_view from, std::string_view newName);

// `tulva category merge FROM INTO`: FROM's entries and split lines go to
// INTO; each category below FROM goes into INTO's child of the same name,
// or is made anew below INTO when INTO has none. FROM and everything below
// it is hidden. Refused when INTO is FROM or lies below it.
void mergeCategory(Book &book, std::string_view from, std::string_view into);

}  // namespace tulvacli
