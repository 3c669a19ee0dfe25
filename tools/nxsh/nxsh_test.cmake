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

# The demonstration database, opened by naming its directory.
file(MAKE_DIRECTORY ${dir}/db)
execute_process(COMMAND ${NXSH} --make-demo ${dir}/db RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  file(REMOVE_RECURSE ${dir})
  message(FATAL_ERROR "--make-demo failed (${rc}): ${err}")
endif()

# Query results: an aligned table with the row count, or tab-separated rows.
execute_process(COMMAND ${NXSH} ${dir}/db -e "select Rabota, Rabota_pr from rabota where Rabota_pr > 6000;"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  file(REMOVE_RECURSE ${dir})
  message(FATAL_ERROR "query failed (${rc}): ${err}")
endif()
# Column headers from the query description: field names, then a rule.
string(REPEAT "-" 31 rule1)
expect("table" "${out}" "Rabota                          | Rabota_pr\n${rule1}-+----------\nАнтикоррозийная обработка днища |      6500\nПокраска элемента кузова        |      7000\n(2 rows)\n")
# A column that is no field is headed by its position, an aggregate by its
# function.
execute_process(COMMAND ${NXSH} -d ${dir}/db -e "select Detal, Detal_pr * 2 from detal where Detal = 'Фильтр масляный ВАЗ-2107';"
                OUTPUT_VARIABLE out)
string(REPEAT "-" 24 rule1)
expect("expression header" "${out}" "Detal                    | #2\n${rule1}-+----\nФильтр масляный ВАЗ-2107 | 360\n(1 row)\n")
execute_process(COMMAND ${NXSH} -d ${dir}/db -e "select max(Detal_pr), count(*) from detal;"
                OUTPUT_VARIABLE out)
string(REGEX MATCH "^max +\\| count\\(\\*\\)\n" header "${out}")
if(header STREQUAL "")
  file(REMOVE_RECURSE ${dir})
  message(FATAL_ERROR "aggregate headers: ${out}")
endif()
execute_process(COMMAND ${NXSH} -t -d ${dir}/db -e "select Detal, Detal_pr from detal where Detal = 'Фильтр масляный ВАЗ-2107';"
                OUTPUT_VARIABLE out)
if(NOT out STREQUAL "Фильтр масляный ВАЗ-2107\t180\n")
  file(REMOVE_RECURSE ${dir})
  message(FATAL_ERROR "tab-separated rows: '${out}'")
endif()
execute_process(COMMAND ${NXSH} -e "select count(*) from klient;"
                WORKING_DIRECTORY ${dir}/db OUTPUT_VARIABLE out)
expect("one row" "${out}" "180\n(1 row)\n")

# Console commands between statements: .tables, .schema, .read (relative to
# where nxsh started), .help, .quit; statements still run around them.
get_filename_component(script_dir ${SCRIPT} DIRECTORY)
get_filename_component(script_name ${SCRIPT} NAME)
file(WRITE ${dir}/commands.txt
     ".help\n.tables\n.schema detal\nselect count(*)\n  from detal;\n.read ${script_name}\n.quit\n? 'не выполняется';\n")
execute_process(COMMAND ${NXSH} ${dir}/db INPUT_FILE ${dir}/commands.txt WORKING_DIRECTORY ${script_dir}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  file(REMOVE_RECURSE ${dir})
  message(FATAL_ERROR "console commands failed (${rc}): ${out}${err}")
endif()
expect("help" "${out}" ".schema NAME")
expect("tables" "${out}" "bank\ndetal\nfactaddr\nglob\nklient\nnalog\nnamfirm\nrabota\nstatist\n")
expect("schema" "${out}" "create table detal (\n  Detal char(45) unique,\n  Detal_pr double,\n  Detal_skld int\n);\n")
expect("statement between commands" "${out}" "142\n(1 row)\n")
expect("read" "${out}" "Привет, Мастерская!")
string(FIND "${out}" "не выполняется" at)
if(NOT at EQUAL -1)
  file(REMOVE_RECURSE ${dir})
  message(FATAL_ERROR ".quit did not stop: ${out}")
endif()

# Failures give a non-zero exit: an unknown command, a script that fails
# (read by .read or named on the command line), a missing directory.
file(WRITE ${dir}/failing.sql "var a;\n? 'до';\n? a;\n")
foreach(input ".bogus\n" ".read ${dir}/failing.sql\n" ".read ${dir}/missing.sql\n" ".schema nosuch\n")
  file(WRITE ${dir}/input.txt "${input}")
  execute_process(COMMAND ${NXSH} ${dir}/db INPUT_FILE ${dir}/input.txt RESULT_VARIABLE rc
                  OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(rc EQUAL 0)
    file(REMOVE_RECURSE ${dir})
    message(FATAL_ERROR "'${input}' exited with 0: ${out}${err}")
  endif()
endforeach()
execute_process(COMMAND ${NXSH} ${dir}/failing.sql RESULT_VARIABLE rc OUTPUT_VARIABLE out
                ERROR_VARIABLE err)
if(rc EQUAL 0)
  file(REMOVE_RECURSE ${dir})
  message(FATAL_ERROR "a failing script exited with 0")
endif()
expect("failing script" "${out}" "до")
expect("failing script" "${err}" "error -57: SQL/RTL[-57]")
execute_process(COMMAND ${NXSH} -d ${dir}/nosuch -e "? 1;" RESULT_VARIABLE rc ERROR_VARIABLE err)
if(rc EQUAL 0)
  file(REMOVE_RECURSE ${dir})
  message(FATAL_ERROR "a missing database directory exited with 0")
endif()
expect("missing directory" "${err}" "cannot use the database directory")

file(REMOVE_RECURSE ${dir})
