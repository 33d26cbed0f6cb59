# zelk_manual_page(<page> <prefix>): writes the manual page <page> from the template
# zelk_manual_template, naming the places of an install to <prefix>: the installer's folder
# zelk_manual_bindir, the help file zelk_manual_help_file, the run-time library
# zelk_manual_runtime_file, the schema zelk_manual_schema_file, the sample definition
# zelk_manual_example_file and the completion zelk_manual_completion_file (each relative to the
# prefix, or absolute), as roff wants them: a hyphen as "\-" and a blank as "\ ", which keeps
# the path one word of the macro that shows it. The build makes its page with it
# for the configured prefix; each install makes the page it installs again, for the prefix of that
# install (`cmake --install --prefix`), which DESTDIR does not change.
function(zelk_manual_path variable relative prefix)
  cmake_path(ABSOLUTE_PATH relative BASE_DIRECTORY "${prefix}" NORMALIZE OUTPUT_VARIABLE path)
  string(REPLACE "-" "\\-" path "${path}")
  string(REPLACE " " "\\ " path "${path}")
  set(${variable} "${path}" PARENT_SCOPE)
endfunction()

function(zelk_manual_page page prefix)
  zelk_manual_path(ZELK_MANUAL_BINDIR "${zelk_manual_bindir}" "${prefix}")
  zelk_manual_path(ZELK_MANUAL_HELP_FILE "${zelk_manual_help_file}" "${prefix}")
  zelk_manual_path(ZELK_MANUAL_RUNTIME_FILE "${zelk_manual_runtime_file}" "${prefix}")
  zelk_manual_path(ZELK_MANUAL_SCHEMA_FILE "${zelk_manual_schema_file}" "${prefix}")
  zelk_manual_path(ZELK_MANUAL_EXAMPLE_FILE "${zelk_manual_example_file}" "${prefix}")
  zelk_manual_path(ZELK_MANUAL_COMPLETION_FILE "${zelk_manual_completion_file}" "${prefix}")
  configure_file("${zelk_manual_template}" "${page}" @ONLY)
endfunction()
