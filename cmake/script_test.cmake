# restarter_add_script_test(NAME SCRIPT [ARGUMENTS...]): a ctest entry for a bash test script,
# run through tests/e2e/require_pass.sh: the test passes only when the script ends with status 0
# and its last line of output is its "PASS" line, so that no fault in a script's exit handling
# can turn a failure green.
function(restarter_add_script_test name script)
  add_test(NAME ${name}
    COMMAND bash ${PROJECT_SOURCE_DIR}/tests/e2e/require_pass.sh ${script} ${ARGN})
endfunction()
