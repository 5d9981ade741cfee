/* SPDX-License-Identifier: MIT */
/* The floor for tavrilon's start-up cost: the same job done the plainest way
 * in C, with the same library calls. */
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char *argv[])
{
    if (argc != 3) {
        fputs("tavrilon requires two arguments: highest occupied energy, delta value.\n", stdout);
        return 1;
    }
    float highest = (float)atof(argv[1]);
    float delta = (float)atof(argv[2]);
    float lower = highest - delta;
    float upper = highest + delta;
    printf("\nHighest occupied state at %f eV\n", (double)highest);
    printf("Energy range %f to %f eV\n", (double)lower, (double)upper);
    FILE *file = fopen("energy_range.txt", "w");
    fprintf(file, "%f\n%f\n", (double)lower, (double)upper);
    fclose(file);
    return 0;
}
