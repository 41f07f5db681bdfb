# Downloads through squid as the user's proxy to test hosts on free ports, under host names that
# only squid resolves.
target_link_libraries(tst_proxydownload PRIVATE productbuild testfiles vanto_updatehost)
