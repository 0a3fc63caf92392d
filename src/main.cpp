// gwick: the Glimmr Wick door. The host runs it on a caller's node from the
// game directory, naming the node directory as N:path or in SBBSNODE.
#include "startup/entry.h"

int main(int argc, char** argv) {
    return gwick_main(argc, argv);
}
