#include <cstdio>

int main(int argc, char** argv) {
    std::fprintf(stderr, "usage: brisquel_environment_helper ...\n");
    return 2;
}
