# Copies the engine folder's files into place: cmake -DENGINE=<folder> -DFILES=<a|b|...>
# -DOPTIONAL_FILES=<...> -P assemble_engine_folder.cmake. An optional file that is not built (the
# Windows runtime without the mingw build) is left out, and a stale copy of it removed.
cmake_minimum_required(VERSION 3.25)
file(MAKE_DIRECTORY "${ENGINE}")
string(REPLACE "|" ";" files "${FILES}")
string(REPLACE "|" ";" optional_files "${OPTIONAL_FILES}")
foreach(file IN LISTS files optional_files)
  get_filename_component(name "${file}" NAME)
  if(EXISTS "${file}")
    file(COPY_FILE "${file}" "${ENGINE}/${name}" ONLY_IF_DIFFERENT)
  elseif(file IN_LIST optional_files)
    file(REMOVE "${ENGINE}/${name}")
  else()
    message(FATAL_ERROR "${file} is missing")
  endif()
endforeach()
