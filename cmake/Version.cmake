# The version header, generated from project(VERSION): the only place the
# library's version is written down.
if(PROJECT_VERSION_TWEAK STREQUAL "")
  set(KINLUME_VERSION_REVISION 0)
else()
  set(KINLUME_VERSION_REVISION ${PROJECT_VERSION_TWEAK})
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/KinlumeVersion.h.in
  ${KINLUME_GENERATED_INCLUDE}/kinlume/KinlumeVersion.h @ONLY)
