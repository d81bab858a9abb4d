# The Debian package: `cpack -G DEB` in a build folder (./scripts/package does the whole road)
# makes navelta_<version>-<release>_<arch>.deb with what `cmake --install` puts on a system: the
# program, the desktop entry, the icon and the AppStream metainfo, all under /usr.
set(NAVELTA_PACKAGE_MAINTAINER "NAVELTA maintainers <maintainers@navelta.invalid>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME navelta)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR NAVELTA)
set(CPACK_PACKAGE_CONTACT "${NAVELTA_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)  # the debugging symbols stay in the build
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${NAVELTA_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# First line: the synopsis; CPack indents the rest as the long description.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "video and audio player that plays and cuts marked segments
NAVELTA is a desktop video and audio player with a Korean interface, built on
libvlc and the FFmpeg libraries. Files and folders form a playlist beside the
picture; each file remembers its position and its marked segments. Playback
can be restricted to the segments, and copies keeping only the segments are
saved without re-encoding where the container allows it. The timeline shows
the picture under the pointer, and videos can be downloaded with yt-dlp.")
# The shared libraries (libvlc, FFmpeg, Qt, libc) come from dpkg-shlibdeps, with the versions this
# build was linked against. What the program loads at run time is named here: libvlc's decoders,
# demuxers, audio outputs and the memory video output the pictures come through; libvlc-bin for
# the trigger that writes the plug-in cache (without it every start opens all plug-ins).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libavformat and libavcodec are loaded on first use, not linked, so dpkg-shlibdeps cannot see them:
# they are named with the library majors this build was made against. Qt's wayland platform plugin
# is a plug-in too: without it a Wayland desktop runs the player through Xwayland (blurred when the
# screen is scaled).
string(REGEX MATCH "^[0-9]+" navelta_avformat_major "${FFMPEG_ON_DEMAND_libavformat_VERSION}")
string(REGEX MATCH "^[0-9]+" navelta_avcodec_major "${FFMPEG_ON_DEMAND_libavcodec_VERSION}")
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "vlc-plugin-base (>= 3.0), libvlc-bin (>= 3.0), libavformat${navelta_avformat_major}, libavcodec${navelta_avcodec_major}, qt6-wayland")
# Qt's own buttons and file panels in Korean (its translations are a package of their own).
string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", qt6-translations-l10n")
# Hangul for the interface; yt-dlp only for downloads.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-nanum | fonts-noto-cjk, yt-dlp")
include(CPack)
