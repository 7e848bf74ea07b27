// tulva: enter, find and list what is in a book, from the command line.
#include "commands.h"

int main(int argc, char **argv) { return tulvacli::runProgram(argc, argv); }
