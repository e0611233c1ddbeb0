// Process entry of the program.
#include <cstdio>

int main() {
    std::printf("quillmark %s\n", QM_VERSION);
    return 0;
}
