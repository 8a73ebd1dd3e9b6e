# What the shared object LIBRARY may take from outside and keep of its own,
# for use in real-time audio paths:
#  - it needs no library but the C library, and calls nothing from it but
#    the block copies, fills and compares (plus the processor-feature reads
#    of a dispatch between instruction sets, and the weak hooks that the C
#    runtime start files reference);
#  - it has no writable data of its own: no symbol in .data, .bss or
#    thread-local storage besides the start files' own and the processor
#    feature record that the compiler's run-time library fills once at load,
#    and no static constructor.
execute_process(COMMAND ${READELF} --dyn-syms -W ${LIBRARY} OUTPUT_VARIABLE dynsyms RESULT_VARIABLE rc1)
execute_process(COMMAND ${READELF} -d -W ${LIBRARY} OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc2)
execute_process(COMMAND ${READELF} -s -W ${LIBRARY} OUTPUT_VARIABLE symtab RESULT_VARIABLE rc3)
execute_process(COMMAND ${READELF} -S -W ${LIBRARY} OUTPUT_VARIABLE sections RESULT_VARIABLE rc4)
if(NOT rc1 EQUAL 0 OR NOT rc2 EQUAL 0 OR NOT rc3 EQUAL 0 OR NOT rc4 EQUAL 0)
  message(FATAL_ERROR "readelf failed on ${LIBRARY}")
endif()

set(allowed_imports memcpy memmove memset memcmp
    # processor-feature reads of an instruction-set dispatch
    __cpu_indicator_init __cpu_model __cpu_features2 getauxval __getauxval)
set(start_file_hooks __cxa_finalize __gmon_start__ _ITM_registerTMCloneTable _ITM_deregisterTMCloneTable)
set(start_file_data __dso_handle completed.0 __TMC_END__ __bss_start _edata _end
    # libgcc's processor-feature record, written by its own load-time constructor
    __cpu_model __cpu_features2)

set(problems "")

string(REPLACE "\n" ";" lines "${dynsyms}")
foreach(line IN LISTS lines)
  # Num: Value Size Type Bind Vis Ndx Name[@version]
  if(line MATCHES "^ *[0-9]+: +[0-9a-f]+ +[0-9]+ +[A-Z_]+ +([A-Z]+) +[A-Z]+ +UND +([^ @]+)")
    set(bind ${CMAKE_MATCH_1})
    set(name ${CMAKE_MATCH_2})
    list(FIND allowed_imports ${name} i)
    list(FIND start_file_hooks ${name} j)
    if(i EQUAL -1 AND NOT (j GREATER -1 AND bind STREQUAL "WEAK"))
      list(APPEND problems "imports ${name}")
    endif()
  endif()
endforeach()

string(REPLACE "\n" ";" lines "${dynamic}")
foreach(line IN LISTS lines)
  if(line MATCHES "\\(NEEDED\\).*\\[([^]]+)\\]")
    set(needed ${CMAKE_MATCH_1})
    if(NOT needed MATCHES "^libc\\.so")
      list(APPEND problems "needs ${needed}")
    endif()
  endif()
endforeach()

# Section numbers of the writable data sections.
set(writable "")
string(REPLACE "\n" ";" lines "${sections}")
foreach(line IN LISTS lines)
  if(line MATCHES "^ *\\[ *([0-9]+)\\] +(\\.data|\\.bss|\\.tdata|\\.tbss|\\.data\\.[^ ]+|\\.bss\\.[^ ]+) ")
    set(number ${CMAKE_MATCH_1})
    if(NOT CMAKE_MATCH_2 MATCHES "^\\.data\\.rel\\.ro")  # read-only once relocated
      list(APPEND writable ${number})
    endif()
  endif()
endforeach()

string(REPLACE "\n" ";" lines "${symtab}")
foreach(line IN LISTS lines)
  if(line MATCHES "^ *[0-9]+: +[0-9a-f]+ +[0-9]+ +([A-Z_]+) +[A-Z]+ +[A-Z]+ +([0-9]+) +([^ @]+)")
    set(type ${CMAKE_MATCH_1})
    set(ndx ${CMAKE_MATCH_2})
    set(name ${CMAKE_MATCH_3})
    list(FIND writable ${ndx} w)
    list(FIND start_file_data ${name} s)
    # ($d, $x, ... are the Arm ELF mapping symbols that mark data and code.)
    if(w GREATER -1 AND s EQUAL -1 AND NOT type MATCHES "SECTION|FILE" AND NOT name MATCHES "^\\$[adtx](\\.|$)")
      list(APPEND problems "writable data ${name}")
    endif()
  endif()
  if(line MATCHES " (_GLOBAL__sub_I_[^ ]+)$")
    list(APPEND problems "static constructor ${CMAKE_MATCH_1}")
  endif()
endforeach()

if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "${LIBRARY} is not fit for real-time use:\n  ${text}")
endif()
message(STATUS "imports only block copies and fills, no writable data of its own")
