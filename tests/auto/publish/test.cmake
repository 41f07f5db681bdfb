add_dependencies(tst_publish vanto-publish)
target_link_libraries(tst_publish PRIVATE testfiles testsigningkey vanto_updatehost)
target_compile_definitions(tst_publish PRIVATE VANTO_PUBLISH_PROGRAM="$<TARGET_FILE:vanto-publish>")
