# Values that differ per deployment. They are compiled in through a generated
# header; the run script overrides them to point at the local reference server.
set(VELTRA_DEFAULT_SERVER_URL "https://exam.veltra.example/index.php" CACHE STRING "Default exam API endpoint (https, ends in /index.php)")
set(VELTRA_DEFAULT_PROCTORING_URL "https://proctoring.veltra.example/" CACHE STRING "Default proctoring endpoint (scheme and host, ends in /)")

string(REGEX MATCH "^[A-Za-z]+://([^/:]+)" _m "${VELTRA_DEFAULT_PROCTORING_URL}")
string(TOLOWER "${CMAKE_MATCH_1}" VELTRA_PROCTORING_WHITELIST_HOST)
if(NOT VELTRA_PROCTORING_WHITELIST_HOST)
    message(FATAL_ERROR "VELTRA_DEFAULT_PROCTORING_URL has no host: ${VELTRA_DEFAULT_PROCTORING_URL}")
endif()

configure_file(${CMAKE_SOURCE_DIR}/cmake/Deployment.h.in ${CMAKE_BINARY_DIR}/generated/veltra/Deployment.h @ONLY)
