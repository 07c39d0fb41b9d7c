# cmake -DOBJDUMP=<objdump> -DAWK=<awk> -DFILES=<a|b|...> -P check_baseline_code.cmake
# Fails when a function of the files other than the AVX2 and AVX-512
# versions of the vector passes (namespaces simd_avx2 and simd_avx512) holds
# an instruction beyond the x86-64 baseline. Every AVX instruction, VEX or
# EVEX encoded, has a mnemonic that starts with "v", and no baseline one
# does (verr and verw aside). So the code runs on any x86-64, and the wider
# code only where simdTarget() chose it.
string(REPLACE "|" ";" files "${FILES}")
set(script [=[
/^[0-9a-f]+ <.*>:$/ { name = $0; sub(/^[0-9a-f]+ </, "", name); sub(/>:$/, "", name); next }
/^ +[0-9a-f]+:\t/ {
  split($0, field, "\t"); split(field[2], word, " ")
  if (word[1] ~ /^v/ && word[1] !~ /^ver[rw]$/ && name !~ /::simd_avx(2|512)::/)
    wide[name] = word[1]
}
END { for (f in wide) print wide[f] " in " f }
]=])
foreach(file IN LISTS files)
  execute_process(COMMAND ${OBJDUMP} -d -C --no-show-raw-insn ${file}
                  COMMAND ${AWK} "${script}"
                  OUTPUT_VARIABLE found RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -d ${file} failed")
  endif()
  if(found)
    message(FATAL_ERROR "${file} has instructions beyond x86-64 outside the vector "
                        "targets' code:\n${found}")
  endif()
  message(STATUS "${file}: baseline instructions only, outside simd_avx2 and simd_avx512")
endforeach()
