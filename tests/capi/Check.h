/* The C suites' check: counts a passed or failed condition and prints a
 * failed one with its place and a message. Each program prints the totals. */
#ifndef KINLUME_TESTS_CAPI_CHECK_H
#define KINLUME_TESTS_CAPI_CHECK_H

#include <stdio.h>

static int passed = 0;
static int failed = 0;

#define CHECK(condition, ...)                                             \
    do {                                                                  \
        if (condition) {                                                  \
            ++passed;                                                     \
        } else {                                                          \
            ++failed;                                                     \
            printf("FAILED %s:%d: %s: ", __FILE__, __LINE__, #condition); \
            printf(__VA_ARGS__);                                          \
            printf("\n");                                                 \
        }                                                                 \
    } while (0)

#endif
