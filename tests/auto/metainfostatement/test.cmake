# Signatures and keys are made by the openssl program.
target_link_libraries(tst_metainfostatement PRIVATE testsigningkey)
