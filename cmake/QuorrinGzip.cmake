# quorrin_gzip(<target> <input> <output>): <output> is <input> compressed at
# build time, as Debian installs manual pages and changelogs: the most
# compression, and no name or time stored, so every build makes the same bytes.
function(quorrin_gzip target input output)
  add_custom_command(OUTPUT ${output}
    COMMAND gzip -9nc ${input} > ${output}
    DEPENDS ${input}
    COMMENT "Compressing ${output}")
  add_custom_target(${target} ALL DEPENDS ${output})
endfunction()
