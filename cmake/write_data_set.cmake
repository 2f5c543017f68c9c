# Writes the data set: datagen writes into a fresh folder beside OUT, which then takes OUT's place whole and
# in one step (SWAP exchanges the two names), so a reader never meets a half-written set nor a moment
# without one, and a failed run leaves the old set as it was.
#   cmake -DDATAGEN=PROGRAM -DSWAP=SWAP_FOLDERS -DOUT=FOLDER -P write_data_set.cmake
foreach(var DATAGEN SWAP OUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "write_data_set.cmake needs -D${var}=...")
  endif()
endforeach()

set(new "${OUT}.new")
set(old "${OUT}.old")
file(REMOVE_RECURSE "${new}" "${old}" "${OUT}.swap")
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

execute_process(COMMAND "${SWAP}" "${new}" "${OUT}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE_RECURSE "${new}")
  message(FATAL_ERROR "the new data set could not be moved into ${OUT}; the set there is unchanged")
endif()
# The set it replaced, now under the new one's name. A program started on it keeps its drive folders open
# and reads them through those handles, so it stays beside the new set until the next write removes it.
# What was there before the first write (the build makes OUT's folder empty) is no set, and goes.
if(EXISTS "${new}/MANIFEST.sha256")
  file(RENAME "${new}" "${old}")
else()
  file(REMOVE_RECURSE "${new}")
endif()
message("Wrote the data set into ${OUT}: ${count} files in the sets ${sets}")
