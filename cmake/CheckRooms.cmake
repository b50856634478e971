# Checks which folders of src/ (the rooms) each room's files include: data
# flows one way, so a room includes only the rooms below it, and no two rooms
# include each other. Run by CTest (rooms.includes) as
#   cmake -DSRC=<the src folder> -P CheckRooms.cmake
# Every folder of src/ must be listed here: a new room says where it stands.
cmake_minimum_required(VERSION 3.25)
set(below_base "")
set(below_console "base")
set(below_net "base")
set(below_model "base;net")
set(below_discover "base;console;net;model")
set(below_report "base;console;net;model")
set(below_sitetest "base;console;net;model;report")
set(below_app "base;console;net;model;discover;report;sitetest")
set(below_cli "base;console;net;model;discover;report;sitetest;app")
# Known exception, to be removed: sitetest/ still writes its own JSON
# document through report/.

file(GLOB rooms LIST_DIRECTORIES true RELATIVE ${SRC} ${SRC}/*)
set(faults "")
foreach(room IN LISTS rooms)
  if(NOT IS_DIRECTORY ${SRC}/${room})
    continue()
  endif()
  if(NOT DEFINED below_${room})
    list(APPEND faults "src/${room}/ is a room that cmake/CheckRooms.cmake does not place")
    continue()
  endif()
  file(GLOB_RECURSE files RELATIVE ${SRC} ${SRC}/${room}/*.h ${SRC}/${room}/*.cpp)
  foreach(f IN LISTS files)
    file(STRINGS ${SRC}/${f} includes REGEX "^#include \"[a-z_]+/")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^#include \"([a-z_]+)/.*" "\\1" target "${line}")
      if(NOT target STREQUAL room AND NOT target IN_LIST below_${room})
        list(APPEND faults "src/${f} includes ${target}/, which is not below ${room}/")
      endif()
    endforeach()
  endforeach()
endforeach()
if(faults)
  list(JOIN faults "\n" text)
  message(FATAL_ERROR "${text}")
endif()
