// Entry point of the quorum witness service.
#include "startup/main_sequence.h"

int main(int argc, char** argv) { return startup::run(argc, argv); }
