# Where each kind of program is installed, and the same layout in the build tree: the programs
# people run in bin/, the root daemon in sbin/, the stand-in system programs in libexec/orvanta/.
# The programs find one another by relative paths worked out here from the configured folders
# and compiled in (ExecutableLocation), so any GNUInstallDirs layout works, and a program runs
# the same from the build tree as from an installed prefix.

set(ORVANTA_INSTALL_LIBEXECDIR "${CMAKE_INSTALL_LIBEXECDIR}/orvanta")
set(ORVANTA_INSTALL_FULL_LIBEXECDIR "${CMAKE_INSTALL_FULL_LIBEXECDIR}/orvanta")

# The build tree can mirror only folders below the prefix.
function(orvanta_below_prefix out full)
    file(RELATIVE_PATH relative "${CMAKE_INSTALL_PREFIX}" "${full}")
    if(relative MATCHES "^\\.\\.(/|$)")
        message(FATAL_ERROR "${full} lies outside the install prefix ${CMAKE_INSTALL_PREFIX}, "
                            "so the build tree cannot mirror the installed layout")
    endif()
    set(${out} "${relative}" PARENT_SCOPE)
endfunction()

orvanta_below_prefix(ORVANTA_LAYOUT_BIN "${CMAKE_INSTALL_FULL_BINDIR}")
orvanta_below_prefix(ORVANTA_LAYOUT_SBIN "${CMAKE_INSTALL_FULL_SBINDIR}")
orvanta_below_prefix(ORVANTA_LAYOUT_LIBEXEC "${ORVANTA_INSTALL_FULL_LIBEXECDIR}")
set(ORVANTA_BIN_DIR "${CMAKE_BINARY_DIR}/${ORVANTA_LAYOUT_BIN}")
set(ORVANTA_SBIN_DIR "${CMAKE_BINARY_DIR}/${ORVANTA_LAYOUT_SBIN}")
set(ORVANTA_LIBEXEC_DIR "${CMAKE_BINARY_DIR}/${ORVANTA_LAYOUT_LIBEXEC}")
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY "${ORVANTA_BIN_DIR}")

# Unit and tmpfiles folders: systemd's own (from pkg-config) when installing into the prefix
# systemd itself was built for, where the service manager looks; below the prefix otherwise,
# so that an install into another prefix never writes outside it. Each can be set by hand.
find_package(PkgConfig REQUIRED)
pkg_get_variable(ORVANTA_SYSTEMD_PREFIX systemd prefix)
foreach(kind systemdsystemunitdir systemduserunitdir tmpfilesdir)
    set(${kind} "")
    if(ORVANTA_SYSTEMD_PREFIX AND ORVANTA_SYSTEMD_PREFIX STREQUAL CMAKE_INSTALL_PREFIX)
        pkg_get_variable(${kind} systemd ${kind})
    endif()
endforeach()
if(NOT systemdsystemunitdir)
    set(systemdsystemunitdir "lib/systemd/system")
endif()
if(NOT systemduserunitdir)
    set(systemduserunitdir "lib/systemd/user")
endif()
if(NOT tmpfilesdir)
    set(tmpfilesdir "lib/tmpfiles.d")
endif()
set(ORVANTA_SYSTEMD_SYSTEM_UNITDIR "${systemdsystemunitdir}" CACHE STRING
    "Folder of the helper's system unit (relative to the prefix or absolute)")
set(ORVANTA_SYSTEMD_USER_UNITDIR "${systemduserunitdir}" CACHE STRING
    "Folder of the app's user unit (relative to the prefix or absolute)")
set(ORVANTA_TMPFILESDIR "${tmpfilesdir}" CACHE STRING
    "Folder of the helper's tmpfiles entry (relative to the prefix or absolute)")

# zsh's own default is site-functions; distributions keep packaged completions elsewhere
# (Debian: share/zsh/vendor-completions) and set this folder.
set(ORVANTA_ZSH_COMPLETIONDIR "${CMAKE_INSTALL_DATADIR}/zsh/site-functions" CACHE STRING
    "Folder of the zsh completion (relative to the prefix or absolute)")
