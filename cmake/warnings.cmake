# Warning and floating-point flags shared by every target. Results must be
# reproducible to the last bit, so contraction into fused multiply-adds is off.
function(robustfit_set_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
    -Wcast-align -Wunused -Woverloaded-virtual -Wnull-dereference
    -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough
    -ffp-contract=off)
  # Any sanitizer report ends the process, so a test that triggers one fails.
  # GCC's "undefined" leaves out float-to-integer overflow; it is asked for.
  if(ROBUSTFIT_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined,float-cast-overflow
                           -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
endfunction()
