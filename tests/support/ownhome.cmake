# Every test's entry in CTest: add_test with a home of the test's own
# (support/ownhome.sh), HOME and the XDG folders in tests/homes/NAME of the
# build, emptied as the test starts and kept after it to be looked at. No
# test reads or writes the user's files (tests/layout/trap-home.sh checks).
#   tikvora_add_test(NAME COMMAND cmd args... [ENVIRONMENT A=1 B=2] [WORKING_DIRECTORY dir] [TIMEOUT s])
# (a target's name is not its file here: $<TARGET_FILE:target>).
function(tikvora_add_test name)
    # (not PARSE_ARGV: ENVIRONMENT "A=1;B=2" is to be two assignments)
    cmake_parse_arguments(arg "" "WORKING_DIRECTORY;TIMEOUT" "COMMAND;ENVIRONMENT" ${ARGN})
    add_test(NAME ${name}
        COMMAND bash ${TIKVORA_TESTS_DIR}/support/ownhome.sh ${TIKVORA_TESTS_BINARY_DIR}/homes/${name} ${arg_COMMAND})
    if(NOT arg_TIMEOUT)
        set(arg_TIMEOUT 300)
    endif()
    set_tests_properties(${name} PROPERTIES TIMEOUT ${arg_TIMEOUT} LABELS own-home)
    if(arg_ENVIRONMENT)
        set_tests_properties(${name} PROPERTIES ENVIRONMENT "${arg_ENVIRONMENT}")
    endif()
    if(arg_WORKING_DIRECTORY)
        set_tests_properties(${name} PROPERTIES WORKING_DIRECTORY ${arg_WORKING_DIRECTORY})
    endif()
endfunction()
