# The program's version information, generated from the version source in the
# top CMakeLists.txt: the VERSIONINFO resource script for Windows, and for other
# systems the same VS_VERSIONINFO bytes, made by a small host tool and embedded
# as a Qt resource. Both are written from the one field list below, so their
# contents cannot drift apart.

# Fixed file information that no release changes.
set(VARNEL_VERSION_FLAGS_MASK 0x3F)
set(VARNEL_VERSION_FLAGS 0x0)
set(VARNEL_VERSION_OS 0x40004) # VOS_NT_WINDOWS32
set(VARNEL_VERSION_TYPE 0x1) # VFT_APP
set(VARNEL_VERSION_SUBTYPE 0x0)
# One string table: English (United Kingdom), Windows-1252; four hex digits each,
# as the table's name spells them.
set(VARNEL_VERSION_LANGUAGE_HEX 0809)
set(VARNEL_VERSION_CODE_PAGE_HEX 04E4)
set(VARNEL_VERSION_LANGUAGE 0x${VARNEL_VERSION_LANGUAGE_HEX})
set(VARNEL_VERSION_CODE_PAGE 0x${VARNEL_VERSION_CODE_PAGE_HEX})
set(VARNEL_VERSION_BLOCK ${VARNEL_VERSION_LANGUAGE_HEX}${VARNEL_VERSION_CODE_PAGE_HEX})
# The script's LANGUAGE statement takes the language identifier in its two parts.
math(EXPR VARNEL_VERSION_PRIMARY_LANGUAGE "${VARNEL_VERSION_LANGUAGE} & 0x3FF" OUTPUT_FORMAT HEXADECIMAL)
math(EXPR VARNEL_VERSION_SUBLANGUAGE "${VARNEL_VERSION_LANGUAGE} >> 10" OUTPUT_FORMAT HEXADECIMAL)

# Name=Value, in the order they are stored.
set(VARNEL_VERSION_STRINGS
    "Comments=${VARNEL_COMMENTS}"
    "CompanyName=${VARNEL_COMPANY_NAME}"
    "FileDescription=${VARNEL_FILE_DESCRIPTION}"
    "FileVersion=${PROJECT_VERSION}"
    "InternalName="
    "LegalCopyright=${VARNEL_LEGAL_COPYRIGHT}"
    "LegalTrademarks="
    "ProductName="
    "ProductVersion=${VARNEL_PRODUCT_VERSION}"
)

string(REPLACE "." "," VARNEL_FILE_VERSION_COMMAS "${PROJECT_VERSION}")
string(REPLACE "." "," VARNEL_PRODUCT_VERSION_COMMAS "${VARNEL_PRODUCT_VERSION}")
set(VARNEL_VERSION_VALUES "")
foreach(entry IN LISTS VARNEL_VERSION_STRINGS)
    # The script holds the values in quotes, read in the table's code page;
    # keep them to what both outputs store alike.
    if(NOT entry MATCHES "^[A-Za-z]+=[ -~]*$" OR entry MATCHES "[\"\\]")
        message(FATAL_ERROR "Version string '${entry}' must be printable ASCII without quotes or backslashes")
    endif()
    string(FIND "${entry}" "=" equals)
    string(SUBSTRING "${entry}" 0 ${equals} name)
    math(EXPR value_at "${equals} + 1")
    string(SUBSTRING "${entry}" ${value_at} -1 value)
    string(APPEND VARNEL_VERSION_VALUES "            VALUE \"${name}\", \"${value}\"\n")
endforeach()

set(VARNEL_RESOURCE_DIR ${CMAKE_BINARY_DIR}/resources/windows)
set(VARNEL_VERSION_RC ${VARNEL_RESOURCE_DIR}/version.rc)
set(VARNEL_ICON ${CMAKE_SOURCE_DIR}/resources/icons/varnel.ico)
set(VARNEL_MANIFEST ${VARNEL_RESOURCE_DIR}/Varnel.manifest)
configure_file(${CMAKE_SOURCE_DIR}/resources/windows/version.rc.in ${VARNEL_VERSION_RC} @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/resources/windows/Varnel.manifest.in ${VARNEL_MANIFEST} @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/resources/windows/Varnel.rc.in ${VARNEL_RESOURCE_DIR}/Varnel.rc @ONLY)

if(WIN32)
    enable_language(RC)
else()
    add_subdirectory(${CMAKE_SOURCE_DIR}/tools/versionres ${CMAKE_BINARY_DIR}/tools/versionres)
endif()

# Gives the Windows executable `target` its icon, version information and
# manifest.
function(varnel_add_windows_resources target)
    target_sources(${target} PRIVATE ${VARNEL_RESOURCE_DIR}/Varnel.rc)
    set_property(SOURCE ${VARNEL_RESOURCE_DIR}/Varnel.rc APPEND PROPERTY OBJECT_DEPENDS
        ${VARNEL_VERSION_RC} ${VARNEL_MANIFEST} ${VARNEL_ICON})
    if(MSVC)
        # The script carries the manifest; a second one from the linker would clash.
        target_link_options(${target} PRIVATE /MANIFEST:NO)
    endif()
endfunction()

# The version as the program and the tests see it in their code, from the same
# source as the resources: the text and its four parts.
add_library(varnel_version INTERFACE)
target_compile_definitions(varnel_version INTERFACE
    VARNEL_VERSION="${PROJECT_VERSION}"
    VARNEL_PRODUCT_VERSION="${VARNEL_PRODUCT_VERSION}"
    VARNEL_VERSION_PARTS=${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},${PROJECT_VERSION_TWEAK})

# Elsewhere than Windows: the VS_VERSIONINFO bytes, made once by the host tool.
if(NOT WIN32)
    set(VARNEL_VERSION_BYTES_DIR ${CMAKE_BINARY_DIR}/resources/version)
    set(VARNEL_VERSION_BYTES ${VARNEL_VERSION_BYTES_DIR}/VS_VERSIONINFO)
    add_custom_command(OUTPUT ${VARNEL_VERSION_BYTES}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${VARNEL_VERSION_BYTES_DIR}
        COMMAND varnel_versionres ${VARNEL_VERSION_BYTES} ${PROJECT_VERSION} ${VARNEL_PRODUCT_VERSION}
            ${VARNEL_VERSION_FLAGS_MASK} ${VARNEL_VERSION_FLAGS} ${VARNEL_VERSION_OS} ${VARNEL_VERSION_TYPE}
            ${VARNEL_VERSION_SUBTYPE} ${VARNEL_VERSION_LANGUAGE} ${VARNEL_VERSION_CODE_PAGE} ${VARNEL_VERSION_STRINGS}
        DEPENDS varnel_versionres
        COMMENT "Generating the version resource bytes"
        VERBATIM)
    add_custom_target(varnel_version_bytes DEPENDS ${VARNEL_VERSION_BYTES})
endif()

# Resources in rcc's first format carry no file dates, so a build gives the
# same bytes whenever and wherever the sources were checked out; that format
# knows zlib only.
set(VARNEL_RCC_OPTIONS --format-version 1 --no-zstd)

# Embeds the VS_VERSIONINFO bytes in `target` as the Qt resource
# :/version/VS_VERSIONINFO, for systems that have no resources of their own.
# Every target that embeds them gets the very same file.
# A library's resources are compiled in targets of their own, which need the
# bytes first as much as the library does; Ninja sees that from the file,
# Makefiles only from the targets.
function(varnel_embed_version_resource target)
    qt_add_resources(${target} "version" PREFIX "/version" BASE ${VARNEL_VERSION_BYTES_DIR} FILES ${VARNEL_VERSION_BYTES}
        OPTIONS ${VARNEL_RCC_OPTIONS} OUTPUT_TARGETS resource_targets)
    foreach(dependent IN ITEMS ${target} ${resource_targets})
        add_dependencies(${dependent} varnel_version_bytes)
    endforeach()
endfunction()
