#include <cstdio>

int main(int argc, char** argv) {
    std::fprintf(stderr, "usage: brisquel_subagent_host ...\n");
    return 2;
}
