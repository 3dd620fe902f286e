# Values that differ per deployment. They are compiled in through a generated
# header; the run script overrides them to point at the local reference server.
set(VELTRA_DEFAULT_SERVER_URL "https://exam.veltra.example/index.php" CACHE STRING "Default exam API endpoint (https, ends in /index.php)")
set(VELTRA_DEFAULT_PROCTORING_URL "https://proctoring.veltra.example/" CACHE STRING "Default proctoring endpoint (scheme and host, ends in /)")

# Exam API hosts a shipped build accepts in "Server/url" (;-separated). Empty
# accepts any host, for development. When set, any other host and any http:
# address fall back to the default endpoint, and certificate errors are never
# tolerated, not even for local addresses: a candidate cannot point the client
# at a proxy of their own.
set(VELTRA_ALLOWED_SERVER_HOSTS "" CACHE STRING "Exam API hosts accepted in Server/url (;-separated); empty accepts any")
# A build that is shipped to candidates: it must restrict the server hosts,
# carry at least one real pin and name no extra trust anchor.
option(VELTRA_PRODUCTION "Shipped build: refuse to configure with development values" OFF)

string(REGEX MATCH "^[A-Za-z]+://([^/:]+)" _m "${VELTRA_DEFAULT_SERVER_URL}")
string(TOLOWER "${CMAKE_MATCH_1}" _veltra_default_server_host)
string(TOLOWER "${VELTRA_ALLOWED_SERVER_HOSTS}" VELTRA_ALLOWED_SERVER_HOSTS_LOWER)
if(VELTRA_ALLOWED_SERVER_HOSTS_LOWER)
    if(NOT VELTRA_DEFAULT_SERVER_URL MATCHES "^https://")
        message(FATAL_ERROR "VELTRA_ALLOWED_SERVER_HOSTS is set: VELTRA_DEFAULT_SERVER_URL must be https")
    endif()
    if(NOT _veltra_default_server_host IN_LIST VELTRA_ALLOWED_SERVER_HOSTS_LOWER)
        message(FATAL_ERROR "VELTRA_ALLOWED_SERVER_HOSTS must contain the default endpoint's host ${_veltra_default_server_host}")
    endif()
    set(VELTRA_DEV_TLS_TOLERANCE 0)
else()
    set(VELTRA_DEV_TLS_TOLERANCE 1)
endif()

string(REGEX MATCH "^[A-Za-z]+://([^/:]+)" _m "${VELTRA_DEFAULT_PROCTORING_URL}")
string(TOLOWER "${CMAKE_MATCH_1}" VELTRA_PROCTORING_WHITELIST_HOST)
if(NOT VELTRA_PROCTORING_WHITELIST_HOST)
    message(FATAL_ERROR "VELTRA_DEFAULT_PROCTORING_URL has no host: ${VELTRA_DEFAULT_PROCTORING_URL}")
endif()

# Public-key pinning of the exam API: the hosts whose connections are pinned and
# the accepted Base64 SHA-256 digests of their SubjectPublicKeyInfo (any key of
# the served chain may match). Entries starting with "__" are placeholders: a
# pinned host without a configured pin is let through with a warning.
set(VELTRA_PINNED_HOSTS "exam.veltra.example;api.veltra.example" CACHE STRING "Host names whose exam API connections are pinned (;-separated)")
set(VELTRA_ACCEPTED_PINS "__PIN_PRIMARY__;__PIN_BACKUP_1__;__PIN_BACKUP_2__;__PIN_BACKUP_3__;__PIN_INTERMEDIATE_1__;__PIN_INTERMEDIATE_2__;__PIN_ROOT__" CACHE STRING "Accepted Base64 SHA-256 SubjectPublicKeyInfo digests (;-separated, 44 characters each)")

foreach(_pin IN LISTS VELTRA_ACCEPTED_PINS)
    if(NOT _pin MATCHES "^__" AND NOT _pin MATCHES "^[A-Za-z0-9+/][A-Za-z0-9+/]+=$")
        message(FATAL_ERROR "VELTRA_ACCEPTED_PINS: not a Base64 SHA-256 digest: ${_pin}")
    endif()
    string(LENGTH "${_pin}" _len)
    if(NOT _pin MATCHES "^__" AND NOT _len EQUAL 44)
        message(FATAL_ERROR "VELTRA_ACCEPTED_PINS: a digest has 44 characters: ${_pin}")
    endif()
endforeach()
string(TOLOWER "${VELTRA_PINNED_HOSTS}" _veltra_pinned_hosts)

if(VELTRA_PRODUCTION)
    set(_veltra_real_pins 0)
    foreach(_pin IN LISTS VELTRA_ACCEPTED_PINS)
        if(NOT _pin MATCHES "^__")
            math(EXPR _veltra_real_pins "${_veltra_real_pins} + 1")
        endif()
    endforeach()
    if(_veltra_real_pins EQUAL 0)
        message(FATAL_ERROR "VELTRA_PRODUCTION: every entry of VELTRA_ACCEPTED_PINS is a placeholder; "
                            "give the real SubjectPublicKeyInfo digests of the exam API's chain")
    endif()
    if(NOT VELTRA_ALLOWED_SERVER_HOSTS_LOWER)
        message(FATAL_ERROR "VELTRA_PRODUCTION: VELTRA_ALLOWED_SERVER_HOSTS must name the exam API hosts")
    endif()
endif()

# The lists are compiled in with each byte XOR-ed with a one-byte mask, so they
# do not show up as plain strings in the binary. A trailing masked NUL keeps the
# arrays non-empty.
string(SHA256 _veltra_mask_seed "${_veltra_pinned_hosts}|${VELTRA_ACCEPTED_PINS}")
string(SUBSTRING "${_veltra_mask_seed}" 0 2 _veltra_mask_hex)
math(EXPR VELTRA_PIN_MASK "0x${_veltra_mask_hex} | 0x41" OUTPUT_FORMAT HEXADECIMAL)
function(veltra_mask_bytes text out)
    string(HEX "${text}" _hex)
    string(APPEND _hex "00")
    string(LENGTH "${_hex}" _n)
    set(_bytes "")
    set(_i 0)
    while(_i LESS _n)
        string(SUBSTRING "${_hex}" ${_i} 2 _h)
        math(EXPR _b "0x${_h} ^ ${VELTRA_PIN_MASK}" OUTPUT_FORMAT HEXADECIMAL)
        string(APPEND _bytes "${_b},")
        math(EXPR _i "${_i} + 2")
    endwhile()
    set(${out} "${_bytes}" PARENT_SCOPE)
endfunction()
veltra_mask_bytes("${_veltra_pinned_hosts}" VELTRA_PINNED_HOSTS_MASKED)
veltra_mask_bytes("${VELTRA_ACCEPTED_PINS}" VELTRA_ACCEPTED_PINS_MASKED)

# Publisher identity shown by the about and consent dialogs, the web site the
# legal links point to, and the hosts avatar images may be fetched from (https
# only). VELTRA_EXTRA_CA_CERTS names a PEM file of trust anchors added to the
# system's for every TLS connection; it is for development builds whose local
# server has its own certificate, and stays empty in production.
set(VELTRA_PUBLISHER_NAME "Veltra Exam SAS" CACHE STRING "Legal name of the publisher")
set(VELTRA_PUBLISHER_TRADE_NAME "Veltra" CACHE STRING "Trade name of the publisher")
set(VELTRA_PUBLISHER_REGISTRATION "RCS Exemple 000 000 000" CACHE STRING "Company registration of the publisher")
set(VELTRA_CONTACT_EMAIL "contact@veltra.example" CACHE STRING "Contact and data-protection e-mail address")
set(VELTRA_WEBSITE_URL "https://www.veltra.example" CACHE STRING "Publisher web site, base of the legal pages (no trailing /)")
set(VELTRA_AVATAR_HOSTS "veltra.example;www.veltra.example" CACHE STRING "Hosts avatar images may come from (;-separated)")
# Question media come from the exam API's own host; a deployment that serves
# them from elsewhere (a CDN) names those hosts here.
set(VELTRA_MEDIA_HOSTS "" CACHE STRING "Hosts question media may come from besides the exam API's (;-separated)")
set(VELTRA_EXTRA_CA_CERTS "" CACHE FILEPATH "Extra trusted CA certificates (PEM), development only")
if(VELTRA_PRODUCTION AND VELTRA_EXTRA_CA_CERTS)
    message(FATAL_ERROR "VELTRA_PRODUCTION: VELTRA_EXTRA_CA_CERTS is for development builds only")
endif()
foreach(_v VELTRA_PUBLISHER_NAME VELTRA_PUBLISHER_TRADE_NAME VELTRA_PUBLISHER_REGISTRATION VELTRA_CONTACT_EMAIL
           VELTRA_WEBSITE_URL VELTRA_AVATAR_HOSTS VELTRA_MEDIA_HOSTS VELTRA_EXTRA_CA_CERTS VELTRA_ALLOWED_SERVER_HOSTS)
    if("${${_v}}" MATCHES "[\"\\]")
        message(FATAL_ERROR "${_v} must not contain quotes or backslashes")
    endif()
endforeach()
string(TOLOWER "${VELTRA_AVATAR_HOSTS}" VELTRA_AVATAR_HOSTS_LOWER)
string(TOLOWER "${VELTRA_MEDIA_HOSTS}" VELTRA_MEDIA_HOSTS_LOWER)

configure_file(${CMAKE_SOURCE_DIR}/cmake/Deployment.h.in ${CMAKE_BINARY_DIR}/generated/veltra/Deployment.h @ONLY)
