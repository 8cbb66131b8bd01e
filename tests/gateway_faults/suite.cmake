# The fault rounds start the gateway in the headless harness on a free port;
# the full run (KELVARA_GATEWAY_FAULTS_FULL=1) is started by hand, not by ctest.
# The short rounds take about two minutes under the sanitizers on a loaded
# machine; the limit leaves room for a slower one.
set_tests_properties(${SUITE_TEST} PROPERTIES TIMEOUT 600)
