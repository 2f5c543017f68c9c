# Writes the data set: datagen writes into a fresh folder beside OUT, which then replaces OUT whole, so a
# reader never meets a half-written set and a failed run leaves the old set as it was.
#   cmake -DDATAGEN=PROGRAM -DOUT=FOLDER -P write_data_set.cmake
foreach(var DATAGEN OUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "write_data_set.cmake needs -D${var}=...")
  endif()
endforeach()

set(new "${OUT}.new")
set(old "${OUT}.old")
file(REMOVE_RECURSE "${new}" "${old}")
execute_process(COMMAND "${DATAGEN}" --out "${new}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE_RECURSE "${new}")
  message(FATAL_ERROR "datagen failed (${status}); the data set in ${OUT} is unchanged")
endif()
file(TOUCH "${new}/.stamp")

# What was written: each set and the number of its files, from the manifest.
file(STRINGS "${new}/MANIFEST.sha256" lines)
list(LENGTH lines count)
set(sets "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-f]+  ([^/]+)/")
    list(APPEND sets "${CMAKE_MATCH_1}")
  endif()
endforeach()
list(REMOVE_DUPLICATES sets)
list(JOIN sets ", " sets)

if(EXISTS "${OUT}")
  file(RENAME "${OUT}" "${old}")
endif()
file(RENAME "${new}" "${OUT}")
file(REMOVE_RECURSE "${old}")
message("Wrote the data set into ${OUT}: ${count} files in the sets ${sets}")
