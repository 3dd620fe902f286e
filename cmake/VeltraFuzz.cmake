# libFuzzer targets for every parser that reads outside input. Needs clang;
# configure with -DCMAKE_CXX_COMPILER=clang++ -DVELTRA_FUZZ=ON (the test
# command does so in build/fuzz when clang is installed).
option(VELTRA_FUZZ "Build the libFuzzer targets (clang only)" OFF)
set(VELTRA_FUZZ_ENABLED OFF)
if(NOT VELTRA_FUZZ)
    return()
endif()
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(WARNING "VELTRA_FUZZ needs clang; the fuzz targets are not built with ${CMAKE_CXX_COMPILER_ID}")
    return()
endif()
set(VELTRA_FUZZ_ENABLED ON)

# The parsers are compiled with coverage and sanitizers, once, into object
# libraries; the rest of the program is not needed by any target.
set(VELTRA_FUZZ_COMPILE_FLAGS -O1 -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
    -fno-omit-frame-pointer)
set(VELTRA_FUZZ_LINK_FLAGS -fsanitize=fuzzer,address,undefined)
add_custom_target(veltra_fuzzers)
# One line per target for scripts/fuzz.sh: name, binary, seed directory, options.
set(VELTRA_FUZZ_LIST ${CMAKE_BINARY_DIR}/fuzzers.txt)
file(WRITE ${VELTRA_FUZZ_LIST} "")

add_library(veltra_fuzz_client OBJECT
    ${CMAKE_SOURCE_DIR}/src/core/JsonLogger.h ${CMAKE_SOURCE_DIR}/src/core/JsonLogger.cpp
    ${CMAKE_SOURCE_DIR}/src/core/ConfigManager.h ${CMAKE_SOURCE_DIR}/src/core/ConfigManager.cpp
    ${CMAKE_SOURCE_DIR}/src/core/ProcessPolicy.h ${CMAKE_SOURCE_DIR}/src/core/ProcessPolicy.cpp
    ${CMAKE_SOURCE_DIR}/src/net/ResponseParser.h ${CMAKE_SOURCE_DIR}/src/net/ResponseParser.cpp
    ${CMAKE_SOURCE_DIR}/src/net/OfflineQueue.h ${CMAKE_SOURCE_DIR}/src/net/OfflineQueue.cpp
    ${CMAKE_SOURCE_DIR}/src/net/TransportSecurity.h ${CMAKE_SOURCE_DIR}/src/net/TransportSecurity.cpp
    ${CMAKE_SOURCE_DIR}/src/proctoring/ReportSpool.h ${CMAKE_SOURCE_DIR}/src/proctoring/ReportSpool.cpp
    ${CMAKE_SOURCE_DIR}/src/exam/QuestionSet.h ${CMAKE_SOURCE_DIR}/src/exam/QuestionSet.cpp
    ${CMAKE_SOURCE_DIR}/src/exam/SystemMonitor.h ${CMAKE_SOURCE_DIR}/src/exam/SystemMonitor.cpp
    ${CMAKE_SOURCE_DIR}/src/ui/HtmlEntities.h ${CMAKE_SOURCE_DIR}/src/ui/HtmlEntities.cpp)
target_include_directories(veltra_fuzz_client PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
target_compile_options(veltra_fuzz_client PUBLIC ${VELTRA_FUZZ_COMPILE_FLAGS})
target_link_libraries(veltra_fuzz_client PUBLIC veltra_common veltra_platform Qt6::Core Qt6::Network)

add_library(veltra_fuzz_server OBJECT
    ${CMAKE_SOURCE_DIR}/server/HttpTypes.h ${CMAKE_SOURCE_DIR}/server/HttpTypes.cpp
    ${CMAKE_SOURCE_DIR}/server/Multipart.h ${CMAKE_SOURCE_DIR}/server/Multipart.cpp
    ${CMAKE_SOURCE_DIR}/server/RequestBodies.h ${CMAKE_SOURCE_DIR}/server/RequestBodies.cpp)
target_include_directories(veltra_fuzz_server PUBLIC ${CMAKE_SOURCE_DIR}/server)
target_compile_options(veltra_fuzz_server PUBLIC ${VELTRA_FUZZ_COMPILE_FLAGS})
target_link_libraries(veltra_fuzz_server PUBLIC veltra_common Qt6::Core Qt6::Network)

# One fuzz target and its bounded smoke run (label "fuzz"): new inputs go to the
# build tree, the committed seeds under corpus/<NAME without fuzz_> stay read-only.
#   veltra_add_fuzzer(NAME fuzz_x SOURCES x.cpp LIBS veltra_fuzz_client [DICT x.dict] [MAX_LEN n] [SECONDS s]
#                     [OPTIONS -flag=value ...])
function(veltra_add_fuzzer)
    cmake_parse_arguments(F "" "NAME;DICT;MAX_LEN;SECONDS" "SOURCES;LIBS;OPTIONS" ${ARGN})
    add_executable(${F_NAME} ${F_SOURCES})
    target_compile_options(${F_NAME} PRIVATE ${VELTRA_FUZZ_COMPILE_FLAGS})
    target_link_options(${F_NAME} PRIVATE ${VELTRA_FUZZ_LINK_FLAGS})
    target_include_directories(${F_NAME} PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${F_NAME} PRIVATE veltra_common ${F_LIBS})
    add_dependencies(veltra_fuzzers ${F_NAME})
    if(NOT F_MAX_LEN)
        set(F_MAX_LEN 4096)
    endif()
    if(NOT F_SECONDS)
        set(F_SECONDS 4)
    endif()
    string(REGEX REPLACE "^fuzz_" "" _seeds ${F_NAME})
    set(_options -max_len=${F_MAX_LEN} -timeout=10 -rss_limit_mb=1024 -print_final_stats=1 ${F_OPTIONS})
    if(F_DICT)
        list(APPEND _options -dict=${CMAKE_CURRENT_SOURCE_DIR}/${F_DICT})
    endif()
    list(JOIN _options " " _line)
    file(APPEND ${VELTRA_FUZZ_LIST}
        "${F_NAME} ${CMAKE_CURRENT_BINARY_DIR}/${F_NAME} ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${_seeds} ${_line}\n")
    set(_corpus ${CMAKE_CURRENT_BINARY_DIR}/${_seeds}-corpus)
    file(MAKE_DIRECTORY ${_corpus})
    add_test(NAME ${F_NAME}_smoke
        COMMAND ${F_NAME} ${_options} -max_total_time=${F_SECONDS}
                -artifact_prefix=${CMAKE_CURRENT_BINARY_DIR}/${_seeds}- ${_corpus} ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${_seeds})
    set_tests_properties(${F_NAME}_smoke PROPERTIES TIMEOUT 60 LABELS fuzz
        ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0;QT_QPA_PLATFORM=offscreen")
endfunction()
