# The version script is made from the one list of exported names,
# src/exported_symbols.txt, which the export test also reads.
include_guard(GLOBAL)
function(kelsrc_write_version_script list_file script_file)
  file(STRINGS ${list_file} names REGEX "^[A-Za-z_]")
  set(body "/* Made from src/exported_symbols.txt: exactly these names leave the shared object. */\n{\n  global:\n")
  foreach(name IN LISTS names)
    string(APPEND body "    ${name};\n")
  endforeach()
  string(APPEND body "  local:\n    *;\n};\n")
  file(CONFIGURE OUTPUT ${script_file} CONTENT "${body}" @ONLY)
endfunction()
