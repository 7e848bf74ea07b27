// The date text's calls: the edge over store/datetext.cpp.
#include "datetext.h"
#include "tulva.h"

using namespace tulva;

extern "C" {

long NumberDate1(PSZ Date1) { return datetext::numberDate(Date1); }

long DateFix1(PSZ Date, PSZ btrvDate, long Days, PSZ NameDate) { return datetext::fix(Date, btrvDate, Days, NameDate); }

short Trim(PSZ pszTemp) { return datetext::trim(pszTemp); }

}  // extern "C"
