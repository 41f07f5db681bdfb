# Runs the downloader against real TLS hosts on the loopback ports of the update-host settings,
# serving trees made by vanto-publish.
target_link_libraries(tst_applicationdownloader PRIVATE testfiles testsigningkey vanto_updatehost)
add_dependencies(tst_applicationdownloader vanto-publish)
target_compile_definitions(tst_applicationdownloader PRIVATE
    VANTO_PUBLISH_PROGRAM="$<TARGET_FILE:vanto-publish>")
set_tests_properties(applicationdownloader PROPERTIES RESOURCE_LOCK updatehost)
