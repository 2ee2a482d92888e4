# What a Linux install carries besides the program: the desktop entry, the
# AppStream metadata, the manual page, the changelog and the copyright file,
# all generated from the settings in the top CMakeLists.txt and from LICENSE;
# and the Debian package that CPack makes of the install (scripts/package.sh).

if(NOT VARNEL_APP_ID MATCHES "^[A-Za-z][A-Za-z0-9_-]*(\\.[A-Za-z_][A-Za-z0-9_-]*)+$")
    message(FATAL_ERROR "VARNEL_APP_ID '${VARNEL_APP_ID}' is not a reverse-DNS id such as org.example.Varnel")
endif()

# The licence is named nowhere else: the metadata's SPDX identifier, the
# package's copyright file and its holder all come from LICENSE.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE VARNEL_LICENSE_TEXT)
if(VARNEL_LICENSE_TEXT MATCHES "^MIT License\n")
    set(VARNEL_LICENSE_SPDX MIT)
    # Debian's copyright format calls this licence Expat: "MIT" names several.
    set(VARNEL_LICENSE_DEBIAN Expat)
else()
    message(FATAL_ERROR "LICENSE holds a licence the packaging does not know; name it in ${CMAKE_CURRENT_LIST_FILE}")
endif()
if(NOT VARNEL_LICENSE_TEXT MATCHES "\nCopyright \\(c\\) ([^\n]+)\n+(.*)$")
    message(FATAL_ERROR "LICENSE has no 'Copyright (c) <years> <holder>' line")
endif()
set(VARNEL_COPYRIGHT_HOLDER "${CMAKE_MATCH_1}")
set(license_body "${CMAKE_MATCH_2}")
# The licence text as a field continuation: each line indented by one space,
# an empty line written as " .".
string(REGEX REPLACE "\n+$" "" license_body "${license_body}")
string(REPLACE "\n" "\n " license_body " ${license_body}")
string(REPLACE "\n \n" "\n .\n" license_body "${license_body}")
string(REPLACE "\n \n" "\n .\n" license_body "${license_body}")
set(VARNEL_LICENSE_FIELD_TEXT "${license_body}")

if(NOT VARNEL_HOMEPAGE_URL MATCHES "^https?://[^/ ]+(/[^ ]*)?$")
    message(FATAL_ERROR "VARNEL_HOMEPAGE_URL '${VARNEL_HOMEPAGE_URL}' is not an http(s) address")
endif()
# The metadata names its developer by the application id's domain.
string(REGEX REPLACE "\\.[^.]+$" "" VARNEL_DEVELOPER_ID "${VARNEL_APP_ID}")

set(VARNEL_LINUX_DIR ${CMAKE_BINARY_DIR}/resources/linux)
set(VARNEL_DESKTOP_FILE ${VARNEL_LINUX_DIR}/${VARNEL_APP_ID}.desktop)
set(VARNEL_METAINFO_FILE ${VARNEL_LINUX_DIR}/${VARNEL_APP_ID}.metainfo.xml)
set(VARNEL_COPYRIGHT_FILE ${VARNEL_LINUX_DIR}/copyright)
configure_file(${PROJECT_SOURCE_DIR}/resources/linux/varnel.desktop.in ${VARNEL_DESKTOP_FILE} @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/resources/linux/varnel.metainfo.xml.in ${VARNEL_METAINFO_FILE} @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/resources/linux/copyright.in ${VARNEL_COPYRIGHT_FILE} @ONLY)

# The changelog's date is in the form of RFC 2822, weekday included.
execute_process(COMMAND env LC_ALL=C date -u -R -d "${VARNEL_RELEASE_DATE}"
    OUTPUT_VARIABLE VARNEL_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
# Debian keeps manual pages and changelogs gzipped, without a name or a time
# stamp in the header, so that the same sources make the same package.
find_program(VARNEL_GZIP gzip REQUIRED)
foreach(page varnel.1 changelog)
    configure_file(${PROJECT_SOURCE_DIR}/resources/linux/${page}.in ${VARNEL_LINUX_DIR}/${page} @ONLY)
    execute_process(COMMAND ${VARNEL_GZIP} -9nc ${VARNEL_LINUX_DIR}/${page}
        OUTPUT_FILE ${VARNEL_LINUX_DIR}/${page}.gz COMMAND_ERROR_IS_FATAL ANY)
endforeach()
set(VARNEL_MANUAL_PAGE ${VARNEL_LINUX_DIR}/varnel.1.gz)
set(VARNEL_CHANGELOG_FILE ${VARNEL_LINUX_DIR}/changelog.gz)
file(CREATE_LINK varnel.1.gz ${VARNEL_LINUX_DIR}/Varnel.1.gz SYMBOLIC)

# The Debian package: what `cmake --install` puts under /usr, as varnel_<file
# version>_amd64.deb.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME varnel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "${VARNEL_COMPANY_NAME}")
set(CPACK_PACKAGE_CONTACT "${VARNEL_COMPANY_NAME} <${VARNEL_CONTACT_EMAIL}>")
# Debian's synopsis starts with no article; the long lines stay under 80 columns.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "text file concatenator")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Varnel joins files end to end. Field logs, GNSS positioning strings, tide\n"
    "logs and survey tables often arrive as many pieces: Varnel lists the pieces\n"
    "with their sizes and a total, lets you set their order, and writes them byte\n"
    "for byte into one output file while the window stays usable.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The dependencies are the libraries the binary links, as dpkg-shlibdeps finds
# them; the platform plugins Qt loads at run time come with libqt6gui6.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
