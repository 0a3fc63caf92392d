// gwick-host: a small imitation of the BBS host, for trying the door locally
// and for tests. Lays out a BBS directory, starts the door on a node and
// changes node records.
#include <cstdio>

int main(int, char**) {
    std::fprintf(stderr, "gwick-host: not ready yet\n");
    return 2;
}
