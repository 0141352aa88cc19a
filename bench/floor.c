/* SPDX-License-Identifier: Apache-2.0 */
/* The least any maintenance filter must do: open the command file, read every line into a
 * 1024-byte buffer, write a fixed 30 bytes. The benchmark holds the filters against it. */
#include <stdio.h>

int main(int argc, char** argv) {
    static const char bytes[30] = "floor: thirty fixed bytes....\n";
    char line[1024];
    FILE* input = argc == 7 ? fopen(argv[6], "r") : stdin;

    if (input == NULL) return 1;
    while (fgets(line, sizeof line, input) != NULL)
        ;
    fwrite(bytes, 1, sizeof bytes, stdout);
    return 0;
}
