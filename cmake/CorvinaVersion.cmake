# The programs' version information, kept in one place: the product name and
# version are the top project's name and version, the company and copyright
# the variables CORVINA_COMPANY and CORVINA_COPYRIGHT set beside them.
#
# corvina_version_info(<target> MODULE_TYPE <type> DESCRIPTION <text>)
#   Puts a version block into the program <target>'s own file, where
#   TVersionInfo reads it: product name, file and product version, the
#   description, company, copyright, the target's name as internal and
#   original file name, and the module type ("Server AddIn", "Admin", ...).
function(corvina_version_info target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "MODULE_TYPE;DESCRIPTION" "")
  if(NOT arg_MODULE_TYPE OR NOT arg_DESCRIPTION)
    message(FATAL_ERROR "corvina_version_info(${target}): MODULE_TYPE and DESCRIPTION are required")
  endif()
  set(version ${CMAKE_PROJECT_VERSION})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.cpp)
  add_custom_command(OUTPUT ${out}
    COMMAND corvina_mkversioninfo ${out} ${version}
      "ProductName=${CMAKE_PROJECT_NAME}"
      "ProductVersion=${version}"
      "FileVersion=${version}"
      "FileDescription=${arg_DESCRIPTION}"
      "InternalName=${target}"
      "OriginalFilename=${target}"
      "CompanyName=${CORVINA_COMPANY}"
      "LegalCopyright=${CORVINA_COPYRIGHT}"
      "ModuleType=${arg_MODULE_TYPE}"
    DEPENDS corvina_mkversioninfo
    COMMENT "Version information of ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
