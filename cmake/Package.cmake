# The Debian package of the application (`make package`): the installed tree
# of data/linux plus the program. The libraries the program links come from
# dpkg-shlibdeps; FFmpeg's libraries are opened while a step reads clips
# rather than linked, so they and the tools Ferrow runs are named here.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ferrow)
set(CPACK_PACKAGE_VENDOR "Ferrow")
set(CPACK_PACKAGE_CONTACT "Ferrow Developers <developers@ferrow.app>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Offload drone and camera cards with proof")
# Lines shorter than 80 characters, as Debian's tools show them.
set(CPACK_PACKAGE_DESCRIPTION
  "Ferrow copies the memory cards of drones, FPV goggles and cameras to a
local cache, proves the copy, stamps the footage's metadata, uploads each
footage lane to S3, an rclone remote or a folder and checks the upload.
A card file is deleted only once its own bytes are proven at the
destination.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The program is shipped stripped; its debug symbols go to a package of
# their own, ferrow-dbgsym (a .ddeb, as Debian's own builds make them, the
# symbols below /usr/lib/debug/.build-id). The generator strips the program
# itself once it has taken the symbols out: CPACK_STRIP_FILES would strip
# them away first.
set(CPACK_STRIP_FILES OFF)
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/PackageStrip.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/PackageDebugSymbols.cmake)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE gzip)

# The major versions of the FFmpeg libraries this build was compiled
# against name their Debian packages (libavformat59 and so on).
set(ferrow_libav_packages "")
foreach(lib libavutil libavcodec libavformat libswscale)
  string(REGEX MATCH "^[0-9]+" ferrow_major "${LIBAV_${lib}_VERSION}")
  list(APPEND ferrow_libav_packages "${lib}${ferrow_major}")
endforeach()

set(ferrow_runtime_depends
  ${ferrow_libav_packages}
  # Qt's X11 platform plugin; the window's fixed font
  qt6-qpa-plugins fonts-dejavu-core
  # the tools a run drives
  libimage-exiftool-perl rsync rclone ffmpeg espeak-ng
  # the disk service (mounts, ejects, labels: it writes FAT and exFAT
  # labels with their tools) and the user's systemd; sounds
  udisks2 dosfstools exfatprogs systemd
  "alsa-utils | pulseaudio-utils | pipewire-bin" sound-theme-freedesktop)
list(JOIN ferrow_runtime_depends ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
# The default local copy folder is the user's videos folder, asked of
# xdg-user-dir; without it Ferrow falls back to ~/Videos. Debian's Qt
# platform plugins hold no Wayland one: without qt6-wayland a Wayland
# session shows the window through XWayland.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-user-dirs, qt6-wayland")
include(CPack)
