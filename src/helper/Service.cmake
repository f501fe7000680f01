# The helper's service side: the packets of its socket, the Helper that arbitrates the one
# closed-lid lease among connections, and the daemon's entry point with its service files.

# The packet codec stands alone so that clients of the socket can speak it too.
add_library(orvanta_helper_packet STATIC "${CMAKE_CURRENT_LIST_DIR}/HelperPacket.cpp")
target_include_directories(orvanta_helper_packet PUBLIC "${CMAKE_CURRENT_LIST_DIR}")
target_link_libraries(orvanta_helper_packet PUBLIC orvanta_settings)

add_library(orvanta_helper_service STATIC
    "${CMAKE_CURRENT_LIST_DIR}/Client.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/Helper.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/StopSignals.cpp")
target_include_directories(orvanta_helper_service PUBLIC "${CMAKE_CURRENT_LIST_DIR}")
target_link_libraries(orvanta_helper_service
    PUBLIC ClosedLidCore orvanta_platform_helper_service orvanta_asio orvanta_settings
           Threads::Threads
    PRIVATE orvanta_platform_common)

# The daemon itself needs the system side (backend and power probe).
if(TARGET orvanta_helper_system)
    add_executable(OrvantaClosedLidHelper
        "${CMAKE_CURRENT_LIST_DIR}/HelperDaemon.cpp"
        "${CMAKE_CURRENT_LIST_DIR}/main.cpp")
    target_link_libraries(OrvantaClosedLidHelper PRIVATE orvanta_helper_service
        orvanta_helper_system orvanta_platform_helper_service orvanta_settings)
    install(TARGETS OrvantaClosedLidHelper DESTINATION "${CMAKE_INSTALL_BINDIR}")
endif()

# Service files: the systemd unit for Linux and the launchd job for macOS, which advertises
# the helper's Mach service.
configure_file("${CMAKE_CURRENT_LIST_DIR}/OrvantaClosedLidHelper.service"
    "${CMAKE_CURRENT_BINARY_DIR}/OrvantaClosedLidHelper.service" @ONLY)
configure_file("${CMAKE_CURRENT_LIST_DIR}/com.kestrova.orvanta.closedlid-helper.plist"
    "${CMAKE_CURRENT_BINARY_DIR}/com.kestrova.orvanta.closedlid-helper.plist" @ONLY)
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/OrvantaClosedLidHelper.service"
    DESTINATION lib/systemd/system)
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/com.kestrova.orvanta.closedlid-helper.plist"
    DESTINATION "${CMAKE_INSTALL_DATADIR}/orvanta/launchd")
