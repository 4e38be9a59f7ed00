# Libraries from the system: the codecs GSM 06.10, Speex, G.729 Annex A and the
# LAME MP3 encoder; ALSA for the sound output. libgsm ships no pkg-config file.
find_package(PkgConfig REQUIRED)
pkg_check_modules(SPEEX REQUIRED IMPORTED_TARGET speex)
pkg_check_modules(BCG729 REQUIRED IMPORTED_TARGET libbcg729)
pkg_check_modules(LAME REQUIRED IMPORTED_TARGET lame)
pkg_check_modules(ALSA REQUIRED IMPORTED_TARGET alsa)

find_path(GSM_INCLUDE_DIR gsm.h PATH_SUFFIXES gsm)
find_library(GSM_LIBRARY gsm)
if(NOT GSM_INCLUDE_DIR OR NOT GSM_LIBRARY)
  message(FATAL_ERROR "libgsm not found (Debian: libgsm1-dev)")
endif()

target_include_directories(yr_objects SYSTEM PUBLIC ${GSM_INCLUDE_DIR})
target_link_libraries(yr_objects PUBLIC ${GSM_LIBRARY} PkgConfig::SPEEX PkgConfig::BCG729
  PkgConfig::LAME PkgConfig::ALSA)
