# Turns the page script into a header holding it as one raw string literal:
#   cmake -DINPUT=page_api.js -DOUTPUT=page_api_script.h -P embed_page_api.cmake
file(READ "${INPUT}" script)
string(FIND "${script}" ")fwjs" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} holds the literal's end marker )fwjs")
endif()
file(WRITE "${OUTPUT}.tmp" "#pragma once\n\n// Generated from page_api.js by embed_page_api.cmake.\n\nnamespace fw::detail {\n\ninline constexpr char kPageApiScript[] = R\"fwjs(${script})fwjs\";\n\n}  // namespace fw::detail\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
