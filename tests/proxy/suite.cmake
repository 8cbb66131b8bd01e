# The gateway suite binds free loopback ports of its own, and one test binds
# the real gateway port through the headless harness.
set_tests_properties(${SUITE_TEST} PROPERTIES RESOURCE_LOCK gateway_port TIMEOUT 600)
