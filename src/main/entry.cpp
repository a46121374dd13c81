/*
 * Hands the program's entry point straight to process_entry.
 */
#include "main/shell.h"

int main(int argc, char** argv) { return orvantine::process_entry(argc, argv); }
