# Compares the digest of a data set's manifest with the one kept in the repository.
# cmake -DMANIFEST=<build>/data/MANIFEST.sha256 -DEXPECTED=tools/datagen/data_set.sha256 -P check_data_set.cmake
if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "no data set manifest at ${MANIFEST}: build the suite_data target first")
endif()
file(SHA256 "${MANIFEST}" actual)
file(STRINGS "${EXPECTED}" lines REGEX "^[0-9a-f]+")
list(GET lines 0 expected)
string(REGEX MATCH "^[0-9a-f]+" expected "${expected}")
if(NOT actual STREQUAL expected)
  message(FATAL_ERROR
          "the data set differs from the one this source writes:\n"
          "  sha256 of ${MANIFEST}: ${actual}\n"
          "  kept in ${EXPECTED}: ${expected}\n"
          "If the generator was changed on purpose, write the new digest after a release build:\n"
          "  sha256sum build/release/data/MANIFEST.sha256 | cut -d' ' -f1 > tools/datagen/data_set.sha256\n"
          "and check that the sanitize build gives the same one. If not, a build's arithmetic differs "
          "(compare the two manifests to find the files).")
endif()
