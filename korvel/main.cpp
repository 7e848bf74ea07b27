// korvel: the listing program's entry.
#include "korvel.h"

int main(int argc, char **argv) { return korvel_main(argc, argv); }
