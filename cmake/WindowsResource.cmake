# The Windows version resource of an executable, generated from the same
# metadata file that feeds the program's version report (FSA_METADATA_FILE,
# read by BuildInfo.cmake), so that the file's own version texts and the
# "Version" command always agree:
#   fixed FILEVERSION / PRODUCTVERSION  <- FixedFileInfo numbers
#   "FileVersion" text                  <- FixedFileInfo.FileVersion as a.b.c.d
#                                          (what the report calls file_version)
#   "ProductVersion" and the other texts <- StringFileInfo
#   string table and translation         <- VarFileInfo.Translation.LangID, UTF-16

# Text for a quoted string of the resource script: quotes doubled,
# backslashes escaped.
function(_fsa_rc_text out value)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\"\"" value "${value}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

function(_fsa_rc_version json member out_dots out_commas)
  set(parts "")
  foreach(part Major Minor Patch Build)
    string(JSON n GET "${json}" FixedFileInfo ${member} ${part})
    if(NOT n MATCHES "^[0-9]+$" OR n GREATER 65535)
      message(FATAL_ERROR "build metadata: FixedFileInfo.${member}.${part} must be 0..65535, not '${n}'")
    endif()
    list(APPEND parts ${n})
  endforeach()
  list(JOIN parts "." dots)
  list(JOIN parts "," commas)
  set(${out_dots} "${dots}" PARENT_SCOPE)
  set(${out_commas} "${commas}" PARENT_SCOPE)
endfunction()

function(fsa_add_version_resource target)
  file(READ ${FSA_METADATA_FILE} json)
  _fsa_rc_version("${json}" FileVersion FSA_RC_FILE_VERSION FSA_RC_FILE_VERSION_COMMAS)
  _fsa_rc_version("${json}" ProductVersion _unused FSA_RC_PRODUCT_VERSION_COMMAS)

  string(JSON FSA_RC_FILE_TYPE GET "${json}" FixedFileInfo FileType)
  if(NOT FSA_RC_FILE_TYPE MATCHES "^[0-9A-Fa-f]+$")
    message(FATAL_ERROR "build metadata: FixedFileInfo.FileType must be hexadecimal, not '${FSA_RC_FILE_TYPE}'")
  endif()
  string(JSON lang GET "${json}" VarFileInfo Translation LangID)
  if(NOT lang MATCHES "^[0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f]$")
    message(FATAL_ERROR "build metadata: VarFileInfo.Translation.LangID must be four hex digits, not '${lang}'")
  endif()
  string(TOLOWER "${lang}" FSA_RC_LANG_ID)

  foreach(pair FileDescription:FILE_DESCRIPTION LegalCopyright:LEGAL_COPYRIGHT
               OriginalFilename:ORIGINAL_FILENAME ProductName:PRODUCT_NAME ProductVersion:PRODUCT_VERSION)
    string(REPLACE ":" ";" pair "${pair}")
    list(GET pair 0 key)
    list(GET pair 1 var)
    string(JSON value GET "${json}" StringFileInfo ${key})
    _fsa_rc_text(FSA_RC_${var} "${value}")
  endforeach()
  _fsa_rc_text(FSA_RC_FILE_VERSION "${FSA_RC_FILE_VERSION}")

  set(rc ${CMAKE_BINARY_DIR}/generated/${target}_version.rc)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()
