# The program's own files made odd, a full disk, and failures injected into the real
# program's system calls: one CTest test per case of tests/e2e/hostile_files.py. A case that
# cannot run here (no root for the tmpfs, no strace) reports itself as skipped.
# Included after e2e_tests.cmake, whose emulator arguments and Wine fixture it shares.
set(FILES_RUNNER ${CMAKE_SOURCE_DIR}/tests/e2e/hostile_files.py)
e2e_case_tests(e2e.files ${FILES_RUNNER} TIMEOUT 180
  ARGS --platform ${E2E_PLATFORM} --program $<TARGET_FILE:divisione> --objcopy ${CMAKE_OBJCOPY}
    --addr2line ${CMAKE_ADDR2LINE} --lineinfo ${DIVISIONE_LINEINFO}
    --bodies ${CMAKE_BINARY_DIR}/tests/bodies ${E2E_EMULATOR_ARGS})
