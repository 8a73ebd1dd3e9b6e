# Install rules: both libraries, the three public headers, the CMake
# package (find_package(kelsrc) gives kelsrc::kelsrc and
# kelsrc::kelsrc_static) with its version file, and kelsrc.pc.
include_guard(GLOBAL)
include(CMakePackageConfigHelpers)

set(KELSRC_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/kelsrc)
set_target_properties(kelsrc PROPERTIES EXPORT_NAME kelsrc)
set_target_properties(kelsrc_static PROPERTIES EXPORT_NAME kelsrc_static)

install(TARGETS kelsrc kelsrc_static EXPORT kelsrcTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_COMPONENT Development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES
  ${PROJECT_SOURCE_DIR}/include/kelsrc.h
  ${PROJECT_SOURCE_DIR}/include/kelsrc_engine.h
  ${PROJECT_SOURCE_DIR}/include/kelsrc.hpp
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT kelsrcTargets NAMESPACE kelsrc:: DESTINATION ${KELSRC_PACKAGE_DIR})

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/kelsrcConfig.cmake.in
  ${PROJECT_BINARY_DIR}/kelsrcConfig.cmake INSTALL_DESTINATION ${KELSRC_PACKAGE_DIR})
# Same major version: the exported names and the ABI stay within a major.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/kelsrcConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/kelsrcConfig.cmake ${PROJECT_BINARY_DIR}/kelsrcConfigVersion.cmake
  DESTINATION ${KELSRC_PACKAGE_DIR})

# kelsrc.pc finds its prefix from where it lies, so that an installed tree
# may move (or be installed with --prefix after configuring).
file(RELATIVE_PATH KELSRC_PC_TO_PREFIX /root/${CMAKE_INSTALL_LIBDIR}/pkgconfig /root)
string(REGEX REPLACE "/$" "" KELSRC_PC_TO_PREFIX "${KELSRC_PC_TO_PREFIX}")
set(KELSRC_PC_PREFIX "\${pcfiledir}/${KELSRC_PC_TO_PREFIX}")
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE ${CMAKE_INSTALL_${dir}})
    set(KELSRC_PC_${dir} ${CMAKE_INSTALL_${dir}})
  else()
    set(KELSRC_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/cmake/kelsrc.pc.in ${PROJECT_BINARY_DIR}/kelsrc.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kelsrc.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
