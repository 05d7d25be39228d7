# cmake -DSOURCE=check_sites.cpp -DMAN_PAGE=quorvex.1 [-DVERSION=x.y.z] -P this
#
# Fails when the manual page's check-site list differs from the table in the
# sources: a site missing from the page, a different operation text, or a
# site on the page that the program no longer has. With VERSION, also fails
# when the page's header names another version.
foreach(variable SOURCE MAN_PAGE)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "${variable} is not set")
  endif()
endforeach()
file(READ "${SOURCE}" source)
file(READ "${MAN_PAGE}" page)
set(failures 0)

# One entry per line, whatever the formatter did: blanks collapsed and split
# string literals joined.
string(REGEX REPLACE "[ \t\r\n]+" " " source "${source}")
string(REPLACE "\" \"" "" source "${source}")
string(REGEX MATCHALL "0x[0-9A-Fa-f]+" offsets "${source}")
string(REGEX MATCHALL "{ ?CheckSite::[A-Za-z0-9_]+ ?, ?0x[0-9A-Fa-f]+ ?, ?\"[^\"]*\" ?}"
       entries "${source}")
list(LENGTH offsets offsetCount)
list(LENGTH entries entryCount)
if(entryCount EQUAL 0 OR NOT entryCount EQUAL offsetCount)
  message(SEND_ERROR "${SOURCE}: read ${entryCount} check-site entries but "
                     "found ${offsetCount} offsets; update this check")
  math(EXPR failures "${failures} + 1")
endif()

set(sourceOffsets "")
foreach(entry IN LISTS entries)
  string(REGEX MATCH "0x([0-9A-Fa-f]+) ?, ?\"([^\"]*)\"" _ "${entry}")
  string(TOUPPER "${CMAKE_MATCH_1}" offset)
  set(operation "${CMAKE_MATCH_2}")
  list(APPEND sourceOffsets "${offset}")
  string(FIND "${page}" "\n.B 0000:${offset}\n${operation}\n" at)
  if(at EQUAL -1)
    string(FIND "${page}" "\n.B 0000:${offset}\n" at)
    if(at EQUAL -1)
      message(SEND_ERROR "${MAN_PAGE}: check site 0000:${offset} "
                         "(${operation}) is missing")
    else()
      message(SEND_ERROR "${MAN_PAGE}: check site 0000:${offset} is not "
                         "described as \"${operation}\"")
    endif()
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()

string(REGEX MATCHALL "\n\\.B 0000:[0-9A-Fa-f]+\n" pageEntries "${page}")
foreach(entry IN LISTS pageEntries)
  string(REGEX MATCH "0000:([0-9A-Fa-f]+)" _ "${entry}")
  list(FIND sourceOffsets "${CMAKE_MATCH_1}" known)
  if(known EQUAL -1)
    message(SEND_ERROR "${MAN_PAGE}: check site 0000:${CMAKE_MATCH_1} is not "
                       "in ${SOURCE}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()

if(DEFINED VERSION)
  string(REGEX MATCH "\\.TH [^\n]*\"Quorvex ([^\"]*)\"" _ "${page}")
  if(NOT CMAKE_MATCH_1 STREQUAL VERSION)
    message(SEND_ERROR "${MAN_PAGE}: header names version "
                       "\"${CMAKE_MATCH_1}\", the project is ${VERSION}")
    math(EXPR failures "${failures} + 1")
  endif()
endif()

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} difference(s) between the manual page and "
                      "the sources")
endif()
