# The certificate authorities this build compiled in, to check that they are trusted.
target_compile_definitions(tst_metainfo PRIVATE TEST_EXTRA_CA_FILE="${VANTO_EXTRA_CA_CERTIFICATES}")
