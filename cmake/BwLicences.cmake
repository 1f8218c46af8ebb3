# The licence texts of every library built into the program, copied at configure time from each
# package's own licence file into data/licences/, with an index the licences page reads: one line
# per entry, "<file name>\t<shown name>". A file missing on this machine is left out with a warning.
set(BW_LICENCES_DIR "${BW_DATA_DIR}/licences")
file(MAKE_DIRECTORY "${BW_LICENCES_DIR}")

set(_bw_doc "/usr/share/doc")
set(_bw_npm "${PROJECT_SOURCE_DIR}/tests/emoji_assets/node_modules")
# Shown name | source file | file name under data/licences/
set(_bw_licences
  "Qt|${_bw_doc}/libqt6core6/copyright|qt.txt"
  "QCoro|${_bw_doc}/libqcoro6core0/copyright|qcoro.txt"
  "libsodium|${_bw_doc}/libsodium23/copyright|libsodium.txt"
  "OpenSSL|${_bw_doc}/libssl3/copyright|openssl.txt"
  "libqrencode|${_bw_doc}/libqrencode4/copyright|libqrencode.txt"
  "nlohmann-json|${_bw_doc}/nlohmann-json3-dev/copyright|nlohmann-json.txt"
  "Protocol Buffers|${_bw_doc}/libprotobuf32/copyright|protobuf.txt"
  "libwebrtc (tg_owt)|${_bw_doc}/libtgowt-dev/copyright|libwebrtc.txt"
  "Abseil|${_bw_doc}/libabsl20220623/copyright|abseil.txt"
  "libvpx|${_bw_doc}/libvpx7/copyright|libvpx.txt"
  "Opus|${_bw_doc}/libopus0/copyright|opus.txt"
  "libsrtp|${_bw_doc}/libsrtp2-1/copyright|libsrtp.txt"
  "libjpeg-turbo|${_bw_doc}/libjpeg62-turbo/copyright|libjpeg-turbo.txt"
  "libyuv|${_bw_doc}/libyuv0/copyright|libyuv.txt"
  "FFmpeg|${_bw_doc}/libavcodec59/copyright|ffmpeg.txt"
  "libevent|${_bw_doc}/libevent-2.1-7/copyright|libevent.txt"
  "x264|${_bw_doc}/libx264-164/copyright|x264.txt"
  "emojibase-data|${_bw_npm}/emojibase-data/LICENSE|emojibase-data.txt"
  "Twemoji (code)|${_bw_npm}/@discordapp/twemoji/LICENSE|twemoji-code.txt"
)
if(NOT WIN32)
  list(APPEND _bw_licences "GStreamer|${_bw_doc}/libgstreamer1.0-0/copyright|gstreamer.txt")
endif()

set(_bw_index "")
foreach(_entry IN LISTS _bw_licences)
  string(REPLACE "|" ";" _parts "${_entry}")
  list(GET _parts 0 _name)
  list(GET _parts 1 _source)
  list(GET _parts 2 _file)
  if(EXISTS "${_source}")
    configure_file("${_source}" "${BW_LICENCES_DIR}/${_file}" COPYONLY)
    string(APPEND _bw_index "${_file}\t${_name}\n")
  else()
    message(WARNING "Licence file not found, left out of the licences page: ${_source}")
  endif()
endforeach()
file(WRITE "${BW_LICENCES_DIR}/index.txt" "${_bw_index}")

# The emoji graphics' rights holders: the copyright lines of the package's own licence, as worded there.
set(_bw_twemoji "${_bw_npm}/@discordapp/twemoji")
if(EXISTS "${_bw_twemoji}/LICENSE")
  file(STRINGS "${_bw_twemoji}/LICENSE" _bw_holders REGEX "^Copyright" ENCODING UTF-8)
  string(REPLACE ";" "\n" _bw_holders "${_bw_holders}")
  file(WRITE "${BW_LICENCES_DIR}/twemoji-attribution.txt" "${_bw_holders}\n")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_bw_twemoji}/LICENSE")
else()
  message(WARNING "Twemoji licence not found; run scripts/setup (npm ci in tests/emoji_assets)")
  file(REMOVE "${BW_LICENCES_DIR}/twemoji-attribution.txt")
endif()
