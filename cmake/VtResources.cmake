# vt_target_resources(<target> <script.rc> [DEPENDS <files...>])
#
# Compiles a module's resource script with the project's resource compiler and
# links the result into the target's .rsrc section.
function(vt_target_resources target rc)
  message(FATAL_ERROR "vt_target_resources: the resource compiler is not built yet")
endfunction()
