# Writes OUT with the build's version: VERSION, and the git description of
# SOURCE_DIR when it is a checkout. OUT is rewritten only when that changed, so
# that a build with nothing new compiles nothing.
set(description "")
find_program(GIT git)
if(GIT AND EXISTS "${SOURCE_DIR}/.git")
  execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" describe --always --dirty --tags
    OUTPUT_VARIABLE description OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_QUIET RESULT_VARIABLE failed)
  if(failed)
    set(description "")
  endif()
  string(REPLACE "\\" "\\\\" description "${description}")
  string(REPLACE "\"" "\\\"" description "${description}")
endif()
file(WRITE "${OUT}.new"
  "#define KELV_VERSION \"${VERSION}\"\n#define KELV_GIT_DESCRIPTION \"${description}\"\n")
execute_process(COMMAND "${CMAKE_COMMAND}" -E copy_if_different "${OUT}.new" "${OUT}")
file(REMOVE "${OUT}.new")
