# Batches of C++ sources compiled as one translation unit (a "unity" build). Most of a compilation here is
# reading the same headers (Qt, asio, GoogleTest, the engines' interfaces); a batch reads them once for all its
# files, so a cold build takes a fraction of the time.
#
# CMake's own unity build names each file by its absolute path, so the generated batch differs from one clone
# to the next and the compiler cache would never hit across folders. These batches name their files relative to
# the top of the tree (found through an include folder the compiler cache makes relative), so every clone
# writes the same text.
#
#   brelin_unity_all()          batches every target defined so far, in every folder
#   BRELIN_NO_UNITY             a target or source property: leave it out of the batches
# A source that carries compile options, definitions or include folders of its own is left out too, and so is
# every file of BRELIN_UNITY_ALONE.
#
# Files of one batch share a translation unit: file-local helpers (in an anonymous namespace or `static`) of two
# files of one target must not share a name, nor may a file leave macros behind that another's headers refuse.
# Whether the files of a target can meet in any batch is checked by configuring with -DBRELIN_UNITY_BATCH=100000
# (one batch per target) and compiling each batch with -fsyntax-only. The files below can't: each defines
# file-local names that another file of its target defines too, or includes X11's headers (macros named Status
# and Bool).
set(BRELIN_UNITY_ALONE
  brelinmac/src/bridge/TessamirBase.cpp
  devserver/record/MediaSession.cpp
  mirova/src/devices/PulseDevices.cpp
  mirova/src/devices/SyntheticDevices.cpp
  mirova/src/devices/V4l2Camera.cpp
  mtgengine/src/control/MtgControlRequests.cpp
  mtgengine/src/control/MtgControlRoles.cpp
  mtgengine/src/control/MtgControlRoster.cpp
  mtgengine/src/engine/MtgEngineRelay.cpp
  mtgengine/src/kit/MtgControlEvHandlerImpl.cpp
  mtgengine/src/kit/MtgControlKit.cpp
  mtgengine/src/kit/MtgEngineKit.cpp
  mtgengine/src/kit/MtgKitObjects.cpp
  mtgengine/src/kit/MtgLiveKit.cpp
  mtgengine/src/kit/MtgScreenShareKit.cpp
  mtgengine/src/kit/MtgSvrRecordKit.cpp
  mtgengine/src/kit/MtgWhiteBoardKit.cpp
  mtgengine/src/records/MtgPdu.cpp
  mtgengine/src/rest/MtgRestApiImpl.cpp
  mtgengine/tests/control_test.cpp
  quillo/src/MtgEngineMgrDevices.cpp
  quillo/src/MtgEngineMgrMedia.cpp
  quillo/src/QuilloMainModuleEvents.cpp
  quillo/src/ui/audioAndVideo/MtgUIAudioAndVideoViewFloat.cpp
  quillo/src/ui/audioAndVideo/MtgUISpeakerViewWindowController.cpp
  quillo/src/ui/audioAndVideo/MtgUIViewCollection.cpp
  quillo/src/ui/toolbar/MtgUIToolbarModule.cpp
  quillo/src/ui/userList/MtgUIUserListCellView.cpp
  quillo/src/ui/userList/MtgUIUserReqSetVC.cpp
  quillo/src/video/MtgUIAudioAndVideoImpl.cpp
  quillo/src/video/MtgUIAudioAndVideoNetwork.cpp
  quillo/src/video/MtgUIAudioAndVideoSync.cpp
  quillo/src/video/MtgVideoSortImpl.cpp
  quillo/src/video/MtgVideoSortSync.cpp
  quillo/tests/meetinginfo_views_test.cpp
  tyxengine/src/devices/TyxVideoDeviceManager.cpp
  tyxengine/src/facade/TyxKitMain.cpp
  tyxengine/src/facade/TyxKitModules.cpp
  tyxengine/src/media/MediaServerEvents.cpp
  tyxengine/src/pdu/TyxPdu.cpp
  tyxengine/src/render/TyxNSGLVideoView.cpp
  tyxengine/src/share/X11ScreenCapturer.cpp
  tyxengine/src/svrrecord/SvrLayout.cpp
  tyxengine/src/svrrecord/SvrRecordImpl.cpp
  tyxengine/tests/share_x11_test.cpp
)
option(BRELIN_UNITY "Compile each target's C++ sources in batches" ON)
set(BRELIN_UNITY_BATCH 8 CACHE STRING "C++ sources per batch of the unity build")

function(brelin_unity_flush target dir index files content)
  list(LENGTH files count)
  if(count LESS 2)
    return()
  endif()
  set(out "${dir}/${target}_unity_${index}.cpp")
  # Rewritten only when the text changes, so a configure run rebuilds nothing by itself.
  file(CONFIGURE OUTPUT "${out}" CONTENT "${content}" @ONLY)
  target_sources(${target} PRIVATE "${out}")
  set_source_files_properties(${files} TARGET_DIRECTORY ${target} PROPERTIES HEADER_FILE_ONLY ON)
  set_property(GLOBAL APPEND PROPERTY BRELIN_UNITY_BATCHED ${files})
endfunction()

function(brelin_unity target)
  get_target_property(type ${target} TYPE)
  if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
    return()
  endif()
  get_target_property(imported ${target} IMPORTED)
  get_target_property(skip ${target} BRELIN_NO_UNITY)
  if(imported OR skip)
    return()
  endif()
  get_target_property(srcdir ${target} SOURCE_DIR)
  get_target_property(bindir ${target} BINARY_DIR)
  get_target_property(sources ${target} SOURCES)
  set(dir "${bindir}/unity")
  set(files "")
  set(content "")
  set(index 0)
  set(batched FALSE)
  foreach(src IN LISTS sources)
    if(src MATCHES "\\$<" OR NOT src MATCHES "\\.(cpp|cc|cxx)$")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY "${srcdir}" NORMALIZE OUTPUT_VARIABLE abs)
    cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${abs}" NORMALIZE inside)
    if(NOT inside)
      continue()
    endif()
    set(own FALSE)
    foreach(prop BRELIN_NO_UNITY GENERATED HEADER_FILE_ONLY COMPILE_OPTIONS COMPILE_DEFINITIONS COMPILE_FLAGS
        INCLUDE_DIRECTORIES SKIP_AUTOMOC)
      get_source_file_property(value "${abs}" TARGET_DIRECTORY ${target} ${prop})
      if(value)
        set(own TRUE)
      endif()
    endforeach()
    file(RELATIVE_PATH rel "${PROJECT_SOURCE_DIR}" "${abs}")
    if(rel IN_LIST BRELIN_UNITY_ALONE)
      continue()
    endif()
    get_property(ours GLOBAL PROPERTY BRELIN_UNITY_BATCHED)
    if(own AND "${abs}" IN_LIST ours)
      set(own FALSE)
    endif()
    if(own)
      continue()
    endif()
    list(APPEND files "${abs}")
    string(APPEND content "#include \"${rel}\"\n")
    list(LENGTH files count)
    if(count EQUAL BRELIN_UNITY_BATCH)
      brelin_unity_flush(${target} "${dir}" ${index} "${files}" "${content}")
      math(EXPR index "${index} + 1")
      set(files "")
      set(content "")
      set(batched TRUE)
    endif()
  endforeach()
  list(LENGTH files count)
  if(count GREATER 1)
    brelin_unity_flush(${target} "${dir}" ${index} "${files}" "${content}")
    set(batched TRUE)
  endif()
  if(batched)
    # Last in the search order, so it shadows no header the target finds elsewhere.
    target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}")
  endif()
endfunction()

function(brelin_unity_dir dir)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    brelin_unity(${target})
  endforeach()
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    brelin_unity_dir("${sub}")
  endforeach()
endfunction()

function(brelin_unity_all)
  if(BRELIN_UNITY)
    brelin_unity_dir("${PROJECT_SOURCE_DIR}")
  endif()
endfunction()
