add_dependencies(tst_translation translationprobe)
target_compile_definitions(tst_translation PRIVATE
    TRANSLATION_PROBE="$<TARGET_FILE:translationprobe>")
