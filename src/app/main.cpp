/*
 * Hands the arguments to pellaro::run and returns its result as the exit code.
 */
#include "app/run.h"

int main(int argc, char** argv) { return pellaro::run(argc, argv); }
