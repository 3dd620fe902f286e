# Settings every target of the project links, instead of global flags.
add_library(veltra_common INTERFACE)
target_compile_features(veltra_common INTERFACE cxx_std_17)
target_compile_definitions(veltra_common INTERFACE
    QT_NO_CAST_FROM_BYTEARRAY
    QT_NO_URL_CAST_FROM_STRING
    QT_USE_QSTRINGBUILDER
    QT_NO_FOREACH)
if(MSVC)
    # The Windows release build (see the README): sources are UTF-8, control-flow
    # guard and full ASLR on.
    target_compile_options(veltra_common INTERFACE /W4 /permissive- /utf-8 /guard:cf
        $<$<BOOL:${VELTRA_WERROR}>:/WX>)
    target_link_options(veltra_common INTERFACE /guard:cf /DYNAMICBASE /HIGHENTROPYVA)
else()
    target_compile_options(veltra_common INTERFACE
        -Wall -Wextra -Wpedantic
        -fstack-protector-strong
        $<$<BOOL:${VELTRA_WERROR}>:-Werror>)
    if(NOT VELTRA_SANITIZE)
        target_compile_definitions(veltra_common INTERFACE $<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
    endif()
    target_link_options(veltra_common INTERFACE -Wl,-z,relro -Wl,-z,now)
endif()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

if(VELTRA_SANITIZE AND NOT MSVC)
    target_compile_options(veltra_common INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    target_link_options(veltra_common INTERFACE -fsanitize=address,undefined)
endif()

# One QtTest executable per unit, registered with CTest and run offscreen.
#   veltra_add_test(NAME test_x SOURCES a.cpp LIBS veltra_gui [TIMEOUT s] [XVFB])
function(veltra_add_test)
    cmake_parse_arguments(T "XVFB" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
    add_executable(${T_NAME} ${T_SOURCES} ${CMAKE_SOURCE_DIR}/tests/support/TestTimers.cpp)
    target_link_libraries(${T_NAME} PRIVATE veltra_common veltra_testsupport Qt6::Test ${T_LIBS})
    if(T_XVFB)
        add_test(NAME ${T_NAME} COMMAND xvfb-run -a -s "-screen 0 1280x800x24" $<TARGET_FILE:${T_NAME}>)
        set(_platform "QT_QPA_PLATFORM=xcb")
    else()
        add_test(NAME ${T_NAME} COMMAND ${T_NAME})
        set(_platform "QT_QPA_PLATFORM=offscreen")
    endif()
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 120)
    endif()
    if(T_XVFB)
        # xvfb-run -a can hand the same display to two tests started together.
        set_tests_properties(${T_NAME} PROPERTIES RESOURCE_LOCK xvfb)
    endif()
    set_tests_properties(${T_NAME} PROPERTIES
        TIMEOUT ${T_TIMEOUT}
        LABELS "${T_LABELS}"
        ENVIRONMENT "${_platform};VELTRA_TEST_NO_TIMERS=1;VELTRA_SERVER_BIN=$<TARGET_FILE:veltra-server>;VELTRA_SOURCE_DIR=${CMAKE_SOURCE_DIR};ASAN_OPTIONS=detect_leaks=0")
endfunction()
