# Runs nxsh on a script file, on lines from standard input and on a failing
# text, in a fresh temporary directory with its own NORVEX.INI.
string(RANDOM LENGTH 12 ALPHABET abcdefghijklmnopqrstuvwxyz0123456789 suffix)
if(DEFINED ENV{TMPDIR})
  set(base $ENV{TMPDIR})
else()
  set(base /tmp)
endif()
set(dir ${base}/nxsh-${suffix})
file(MAKE_DIRECTORY ${dir}/net ${dir}/tmp)
file(WRITE ${dir}/NORVEX.INI
     "[Paths]\nNetPath=${dir}/net\nTmpPath=${dir}/tmp\nTrtPath=${dir}/net\n")
set(ENV{NORVEX_INI} ${dir}/NORVEX.INI)
unset(ENV{NXNAME})
unset(ENV{NXNET})
unset(ENV{NXTMP})
unset(ENV{NXTRT})

function(expect what haystack needle)
  string(FIND "${haystack}" "${needle}" at)
  if(at EQUAL -1)
    file(REMOVE_RECURSE ${dir})
    message(FATAL_ERROR "${what}: '${needle}' not found in:\n${haystack}")
  endif()
endfunction()

# A script file.
execute_process(COMMAND ${NXSH} ${SCRIPT} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  file(REMOVE_RECURSE ${dir})
  message(FATAL_ERROR "script failed (${rc}): ${out}${err}")
endif()
expect("script" "${out}" "Привет, Мастерская!")
expect("script" "${out}" "1. Январь\n2. Февраль\n3. Март")
expect("script" "${out}" "Сегодня Воскресенье, 13-12-2026")

# Lines typed on standard input: each statement runs when it is complete.
file(WRITE ${dir}/input.txt "var x;\nx = 'щука';\n? upper(x)\n  + '!';\n? x + 1;\n")
execute_process(COMMAND ${NXSH} INPUT_FILE ${dir}/input.txt RESULT_VARIABLE rc
                OUTPUT_VARIABLE out ERROR_VARIABLE err)
expect("interactive" "${out}" "ЩУКА!")
expect("interactive" "${out}" "щука1")
if(NOT rc EQUAL 0)
  file(REMOVE_RECURSE ${dir})
  message(FATAL_ERROR "interactive lines failed (${rc}): ${err}")
endif()

# A failing text: the error's number and text, and a non-zero exit.
execute_process(COMMAND ${NXSH} -e "var никогда; ? никогда;" RESULT_VARIABLE rc
                OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc EQUAL 0)
  file(REMOVE_RECURSE ${dir})
  message(FATAL_ERROR "a failing text exited with 0")
endif()
expect("error" "${err}" "error -57: SQL/RTL[-57] Неинициализированная переменная")

execute_process(COMMAND ${NXSH} -e "? 1 2;" RESULT_VARIABLE rc OUTPUT_VARIABLE out
                ERROR_VARIABLE err)
expect("syntax error" "${err}" "SQL/SYNT[")
expect("syntax error" "${err}" "line 1")

# Query results: an aligned table with the row count, or tab-separated rows.
file(MAKE_DIRECTORY ${dir}/db)
execute_process(COMMAND ${NXSH} --make-demo ${dir}/db RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  file(REMOVE_RECURSE ${dir})
  message(FATAL_ERROR "--make-demo failed (${rc}): ${err}")
endif()
execute_process(COMMAND ${NXSH} -e "select Detal, Detal_pr, Detal_skld from detal where Detal_skld < 3 order by Detal;"
                WORKING_DIRECTORY ${dir}/db RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  file(REMOVE_RECURSE ${dir})
  message(FATAL_ERROR "query failed (${rc}): ${err}")
endif()
expect("table" "${out}" "Ремень генератора | 330.25 | 1\nСвеча зажигания   |     45 | 0\nФильтр воздушный  |    210 | 2\n(3 rows)\n")
execute_process(COMMAND ${NXSH} -t -e "select Rabota, Rabota_pr from rabota where Rabota_pr > 500;"
                WORKING_DIRECTORY ${dir}/db OUTPUT_VARIABLE out)
if(NOT out STREQUAL "Регулировка развала\t650.5\nДиагностика двигателя\t800\n")
  file(REMOVE_RECURSE ${dir})
  message(FATAL_ERROR "tab-separated rows: '${out}'")
endif()
execute_process(COMMAND ${NXSH} -e "select count(*) from statist where Id = 'K001';"
                WORKING_DIRECTORY ${dir}/db OUTPUT_VARIABLE out)
expect("one row" "${out}" "2\n(1 row)\n")

file(REMOVE_RECURSE ${dir})
