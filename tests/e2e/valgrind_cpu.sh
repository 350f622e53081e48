#!/bin/sh
# Runs a Linux program on valgrind's model of an x86 processor, which has SSE2 but no
# PCLMULQDQ: the run-time must see that from CPUID's leaf 1 and take its table way, as on an
# older processor; the instruction itself is an illegal one there.
exec valgrind --tool=none -q "$@"
