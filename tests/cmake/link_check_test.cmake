# Configures tests/cmake/link_check with each way of linking: the check must
# refuse every link to the forbidden room and accept the project without it.
# cmake -DKEELSON_SOURCE_DIR=... -DWORK_DIR=... -P link_check_test.cmake
foreach(case none:0 public:1 private:1 direct:1)
  string(REPLACE ":" ";" case ${case})
  list(GET case 0 link)
  list(GET case 1 refused)
  set(build ${WORK_DIR}/${link})
  file(REMOVE_RECURSE ${build})
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${KEELSON_SOURCE_DIR}/tests/cmake/link_check -B ${build}
            -DKEELSON_SOURCE_DIR=${KEELSON_SOURCE_DIR} -DLINK=${link}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(refused)
    if(rc EQUAL 0)
      message(FATAL_ERROR "link ${link}: configure passed, the check let keelson_s57 through")
    endif()
    if(NOT err MATCHES "keelson_tiles links keelson_s57: no S-57 reader")
      message(FATAL_ERROR "link ${link}: configure failed for another reason:\n${err}")
    endif()
  elseif(NOT rc EQUAL 0)
    message(FATAL_ERROR "link ${link}: configure refused a project without the link:\n${err}")
  endif()
endforeach()
