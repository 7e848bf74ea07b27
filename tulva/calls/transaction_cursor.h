// The transaction cursor (DBOpenAccount_InfoCursor and its fetch) holds the
// record positions of its account's entries and reads their records a
// window at a time, so that a large account costs four bytes a row until
// it is fetched. Its rows stay those of the open: before a record is
// written (store.h's watch) and before the connection closes, it reads
// every row it has yet to hand out.
#pragma once

namespace tulva::tx {

// Reads every row the cursor has yet to hand out, under the book's lock
// (the connection's calls, before the book closes). A code as a call's;
// rows that cannot be read are left to be read as fetched.
long keepCursorRows();

}  // namespace tulva::tx
