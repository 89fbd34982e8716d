#include <cstdio>

int main(int argc, char** argv) {
    std::fprintf(stderr, "usage: brisquel_ssh_askpass ...\n");
    return 2;
}
